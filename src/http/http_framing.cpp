// The message grammar of HTTP/1.1, judged strictly: a reader that is lenient where another is
// strict lets the two see different requests in the same bytes.
#include "http/http_framing.h"

#include <algorithm>
#include <cstring>

#include "http/http_parser.h"
#include "util/text.h"

namespace quorvane {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its string, so a zero byte has to be ruled out
  // first or it would count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Control bytes; a tab is one too, where the caller does not allow it.
bool is_ctl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is folded to lower case; `lower` must be given in lower case already, or nothing
// matches it.
bool starts_with_lower(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (lower_ascii(s[i]) != lower[i]) return false;
  return true;
}

// Lines of a chunked body (sizes with their extensions, trailer fields) are bounded like a
// header block, so that a body made of framing alone costs nothing.
constexpr size_t kMaxChunkLine = 4096;

}  // namespace

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

// Splits at the first two spaces, so a third one ends up in the version: "GET /a b HTTP/1.1" gives
// the version "b HTTP/1.1" and 400. `out` is filled as the checks go on, so after a nonzero answer
// it may be half set and must not be used.
int judge_request_line(std::string_view line, request_line& out) {
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return 400;
  // Bytes from 0x80 up pass, because is_ctl compares them as unsigned; tabs, CR, LF and DEL do
  // not.
  for (char c : target)
    if (c == ' ' || is_ctl(c)) return 400;
  if (version == "HTTP/1.1" || version == "HTTP/1.0") {
    out.http10 = version == "HTTP/1.0";
  } else {
    // The form is matched exactly, case included: "HTTP/2.0" gets 505, while "HTTP/2" and
    // "http/1.1" get 400.
    const bool other = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                       version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                       version[7] >= '0' && version[7] <= '9';
    return other ? 505 : 400;
  }
  out.method = std::string(method);
  out.absolute = false;
  out.authority.clear();
  if (target[0] == '/') {
    out.target = std::string(target);
  } else if (starts_with_lower(target, "http://")) {
    const std::string_view rest = target.substr(7);
    const size_t end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return 400;
    out.absolute = true;
    out.authority = std::string(authority);
    to_lower_ascii(out.authority);
    const std::string_view path = rest.substr(end);
    out.target = path.empty() || path[0] == '?' ? "/" + std::string(path) : std::string(path);
  } else if (method == "OPTIONS" && target == "*") {
    out.target = "*";
  } else {
    return 400;
  }
  return 0;
}

// `name` and `value` are views into `line` and live no longer than its bytes. The name must touch
// its colon: "Host : x" and a line that starts with a blank both fail as tokens.
bool split_field_line(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  if (!is_token(name)) return false;
  value = line.substr(colon + 1);
  for (char c : value)
    if (c != '\t' && is_ctl(c)) return false;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return true;
}

int64_t content_length_value(std::string_view value) {
  if (value.empty()) return -1;
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    // The limit leaves room for one more digit, so n * 10 + 9 cannot overflow. Once at INT64_MAX
    // the value stays there, yet the loop goes on, so a later non-digit still gives -1.
    n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (c - '0');
  }
  return n;
}

size_t bare_line_end(std::string_view bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    // The byte before `from` is looked at only to accept an LF whose CR came earlier. That CR is
    // not judged itself, so a scan resumed after a CR at the very end must start at the CR, not
    // past it.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return i;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n') return i;
  }
  return std::string_view::npos;
}

// Works as a state machine whose whole position is kept in members, so the input may be cut
// between any two bytes. Once the body is done or refused, further calls return that state and use
// nothing; a call that fails also leaves `used` at 0.
ChunkedBody::State ChunkedBody::feed(const char* in, size_t n, std::string& out, size_t& used) {
  used = 0;
  if (state_ != State::kMore) return state_;
  size_t i = 0;
  while (i < n) {
    if (step_ == Step::kData) {
      // Data is copied in one piece instead of byte by byte. kData is entered only with chunk_
      // above 0, so k is at least 1 and the loop moves on.
      const size_t k = size_t(std::min<uint64_t>(chunk_, n - i));
      out.append(in + i, k);
      i += k;
      chunk_ -= k;
      if (chunk_ == 0) step_ = Step::kDataCr;
      continue;
    }
    const char c = in[i++];
    if (step_ == Step::kSize || step_ == Step::kExt) {
      // The CR that ends the line is counted too; the count starts again with the next size line.
      if (++line_ > kMaxChunkLine) return fail(State::kBad);
    }
    switch (step_) {
      case Step::kSize:
        if (const int d = hex_digit(c); d >= 0) {
          // A size larger than the room left can only end past the cap; checked digit by digit,
          // the size never grows past it.
          chunk_ = chunk_ * 16 + uint64_t(d);
          ++digits_;
          // The room is the cap less what `out` already holds, so the caller has to keep the
          // earlier data in it. With a cap of 10 and 4 bytes held, size 6 passes and 7 is too
          // large. The inner min keeps the unsigned subtraction from wrapping when `out` is past
          // the cap.
          if (chunk_ > cap_ - std::min(cap_, out.size())) return fail(State::kTooLarge);
        } else if (digits_ && c == ';') {
          step_ = Step::kExt;
        } else if (digits_ && c == '\r') {
          step_ = Step::kSizeLf;
        } else {
          return fail(State::kBad);
        }
        break;
      case Step::kExt:
        if (c == '\r')
          step_ = Step::kSizeLf;
        else if (c != '\t' && is_ctl(c))
          return fail(State::kBad);
        break;
      case Step::kSizeLf:
        if (c != '\n') return fail(State::kBad);
        line_ = digits_ = 0;
        // Size 0, also written "000", is the last chunk and leads to the trailer. Otherwise kData
        // counts chunk_ down to 0, which is why the next size can build up from it without a
        // reset.
        step_ = chunk_ ? Step::kData : Step::kTrailer;
        break;
      case Step::kDataCr:
        if (c != '\r') return fail(State::kBad);
        step_ = Step::kDataLf;
        break;
      case Step::kDataLf:
        if (c != '\n') return fail(State::kBad);
        step_ = Step::kSize;
        break;
      case Step::kTrailer:
        // Counts over all trailer lines together and is not reset between them, so many short
        // fields are bounded as well as one long one.
        if (++trailers_ > kMaxHeaderBlock) return fail(State::kBad);
        if (c == '\r')
          step_ = Step::kTrailerLf;
        else if (c == '\n')
          return fail(State::kBad);
        else
          trailer_ += c;
        break;
      case Step::kTrailerLf: {
        if (c != '\n') return fail(State::kBad);
        // An empty line ends the body. `used` stops right after its LF, so bytes that follow are
        // left for the caller to judge.
        if (trailer_.empty()) {
          used = i;
          return state_ = State::kDone;
        }
        std::string_view name, value;
        // The field is checked for its form only. Both views point into trailer_, so it is cleared
        // after the check.
        if (!split_field_line(trailer_, name, value)) return fail(State::kBad);
        trailer_.clear();
        step_ = Step::kTrailer;
        break;
      }
      case Step::kData: break;
    }
  }
  used = n;
  return state_;
}

}  // namespace quorvane
