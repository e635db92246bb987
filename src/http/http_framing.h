// The message grammar of HTTP/1.1: request line, field lines, body lengths and chunked bodies.
// Each reader answers 0 for what it accepts, or the status that refuses the request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

bool is_token(std::string_view s);

struct request_line {
  std::string method;
  std::string target;     // origin form; an absolute form's path (and query)
  std::string authority;  // of an absolute form, in lower case; empty otherwise
  bool absolute = false;
  bool http10 = false;
};
// 400, or 505 for a version this server does not speak.
int judge_request_line(std::string_view line, request_line& out);

// Name and value (without the blanks around it) of one field line; false when it is not one.
bool split_field_line(std::string_view line, std::string_view& name, std::string_view& value);

// A Content-Length value: one or more digits and nothing else. -1 for any other form; values
// past INT64's range read as INT64_MAX.
int64_t content_length_value(std::string_view value);

// Where in `bytes`, from `from` on, a line ends other than with CR LF: an LF without its CR, or a
// CR followed by anything but LF. npos when there is none (a CR at the very end may still be
// followed by its LF).
size_t bare_line_end(std::string_view bytes, size_t from);

// A chunked body, decoded as its bytes arrive; extensions and trailer fields are read and dropped.
class ChunkedBody {
 public:
  enum class State { kMore, kDone, kBad, kTooLarge };
  explicit ChunkedBody(size_t cap = 0) : cap_(cap) {}
  // Decodes from `in`, appending data to `out`; `used` gets the count of bytes of `in` that
  // belonged to the body (all of them unless it ended inside `in`).
  State feed(const char* in, size_t n, std::string& out, size_t& used);
  State state() const { return state_; }

 private:
  enum class Step { kSize, kExt, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kTrailerLf };
  State fail(State s) { return state_ = s; }
  size_t cap_;
  State state_ = State::kMore;
  Step step_ = Step::kSize;
  uint64_t chunk_ = 0;   // data bytes still due in the current chunk
  size_t digits_ = 0;    // of the current size
  size_t line_ = 0;      // bytes of the current size, extension or trailer line
  size_t trailers_ = 0;  // bytes of the trailer section so far
  std::string trailer_;  // the current trailer line, judged when it ends
};

}  // namespace quorvane
