// Request parsing: the request's head judged, its target and the body bytes that came with it
// taken; the checks that refuse a request before anything is done with it.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_framing.h"

namespace quorvane {

// A header block (through its first CR LF CR LF) longer than this is refused with 431.
inline constexpr size_t kMaxHeaderBlock = 16384;
// A larger announced body is refused with 413 before any of it is read.
inline constexpr long long kMaxContentLength = 16777216;

// Queries and commands come after this in a target; pages and files are plain paths.
inline constexpr std::string_view kQueryPrefix = "/tuning/device?id=-1&";

struct parsing_result {
  int32_t content_length = 0;
  std::string content_type;
  // The target of a POST to be carried out once its body is in, set by the routing.
  std::string path;
  std::string content;
  // How the body of a POST comes: by chunks, which the connection list decodes, or by
  // Content-Length; and whether the client waits for a 100 Continue before sending it.
  bool chunked = false;
  bool expect_continue = false;
  // The request as it was taken: empty when it was refused.
  std::string method;
  std::string target;
  void clear() {
    content_length = 0;
    content_type.clear();
    path.clear();
    content.clear();
    chunked = expect_continue = false;
    method.clear();
    target.clear();
  }
};

// What the header lines after the request line say, judged before anything is carried out.
struct request_head {
  int refusal = 0;             // 0, or the status of the answer that replaces the request
  int32_t content_length = 0;  // of the Content-Length line
  bool has_length = false;     // a Content-Length line or a chunked body frames a body
  bool chunked = false;
  bool expect_continue = false;
  size_t body_offset = 0;  // where the body starts: the end of the header block
  std::string content_type;
  request_line request;
  std::vector<std::string_view> lines;  // views into the judged bytes
};
request_head judge_head(const uint8_t* bytes, int32_t count);
// Size of the header block through its first CR LF CR LF, or 0 while it is not complete.
size_t header_block_size(std::string_view bytes, size_t searched_before = 0);

// Takes the request in `bytes` into `r` (method and target; for a POST its framing and the body
// bytes that came with the head) and gives the count of body bytes still to come. A refused
// request gets its whole answer in `response` and no method.
int32_t parse(const uint8_t* bytes, int32_t count, std::ostringstream& response, parsing_result& r);
void split_header(const uint8_t* bytes, int32_t count, std::vector<std::string>& lines,
                  int32_t& body_offset);
void split_elements(const std::string& text, std::vector<std::string>& out);
// The number after "cmd=" of a query target; -1 when the target names no command.
int32_t parse_command(const std::string& target);
// The value after the last occurrence of `key`, up to the end of the target; false when absent.
bool cmd_param(const std::string& target, const char* key, std::string& value);
void fill_content(parsing_result& r, const uint8_t* bytes, int32_t count, int32_t start);

}  // namespace quorvane
