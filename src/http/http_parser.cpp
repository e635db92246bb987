// Request parsing and request checks.
#include "http/http_parser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/http_answers.h"
#include "http/http_mask.h"
#include "http/http_server.h"
#include "util/out.h"
#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

static const char* const kCmdPrefix = "/tuning/device?id=-1&cmd=";

// ---------------------------------------------------------------- splitting

void split_header(const uint8_t* bytes, int32_t count, std::vector<std::string>& lines,
                  int32_t& body_offset) {
  // body_offset is written only when an empty line is found, so the caller sets it beforehand;
  // parse() starts it at 0.
  lines.clear();
  if (count <= 0 || !bytes) return;
  const char* p = reinterpret_cast<const char*>(bytes);
  // A zero byte ends the text; a lone CR or LF is part of its line.
  const void* zero = std::memchr(p, 0, size_t(count));
  const int32_t n = zero ? int32_t(static_cast<const char*>(zero) - p) : count;
  int32_t start = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (p[i] != '\r' || p[i + 1] != '\n') continue;
    // The header ends at its first empty line; everything after it is body.
    if (i == start) {
      // With "GET / HTTP/1.1\r\n\r\nab" the first line ends at 14 and the next starts at 16, where
      // the empty line is found; the body offset becomes 18. Input that begins with CR LF yields
      // no lines at all.
      body_offset = i + 2;
      return;
    }
    lines.emplace_back(p + start, p + i);
    // i moves onto the LF here and the loop's own increment then steps past it, so start and the
    // next i agree. The empty line test above depends on that.
    start = ++i + 1;
  }
  // Text after the last CR LF is kept as a line of its own, even if its end has not arrived.
  if (start < n) lines.emplace_back(p + start, p + n);
}

// Each single space separates, so two in a row give an empty element between them: "GET  /"
// becomes "GET", "" and "/". A space at the very end adds nothing.
void split_elements(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    out.emplace_back(text, start, i - start);
    start = i + 1;
  }
  if (start < text.size()) out.emplace_back(text, start);
}

// Gives -1 when the target names no command and 0 when nothing follows the prefix. Callers act
// only on values above 0, so both count as "no command" there.
int32_t parse_command(const std::string& target) {
  // A target that is not a path names no command, wherever the prefix stands in it.
  if (target.empty() || target[0] != '/') return -1;
  if (target.find(kCmdPrefix) == std::string::npos) return -1;
  size_t at = std::string_view(kCmdPrefix).size();
  if (at >= target.size()) return 0;
  // The number is read from offset 25, the length of the prefix.
  return to_int32(target.c_str() + at);
}

bool cmd_param(const std::string& target, const char* key, std::string& value) {
  const std::string k(key);
  size_t at = target.rfind(k);
  if (at == std::string::npos) return false;
  value = target.substr(at + k.size());
  return true;
}

// Appends to r.content rather than replacing it. A start at or past the count means that no body
// byte has arrived yet and changes nothing.
void fill_content(parsing_result& r, const uint8_t* bytes, int32_t count, int32_t start) {
  if (!bytes || start < 0 || start >= count) return;
  r.content.append(reinterpret_cast<const char*>(bytes) + start, size_t(count - start));
}

// ---------------------------------------------------------------- request checks

static std::string lower_trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string out(v);
  to_lower_ascii(out);
  return out;
}

// `lower` must already be in lower case; only `a` is folded. Equal sizes are checked first because
// the loop indexes both with one counter.
static bool same_name(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower[i]) return false;
  }
  return true;
}

// Values of every header line named `name` (lower case), trimmed and in lower case.
static std::vector<std::string> header_values(const std::vector<std::string_view>& lines,
                                              std::string_view name) {
  std::vector<std::string> out;
  for (std::string_view l : lines) {
    // The size test comes first so that the index stays inside the line. The colon must follow the
    // name directly: "Hostname: x" does not count as "host".
    if (l.size() <= name.size() || l[name.size()] != ':') continue;
    if (!same_name(l.substr(0, name.size()), name)) continue;
    out.push_back(lower_trim(l.substr(name.size() + 1)));
  }
  return out;
}

size_t header_block_size(std::string_view bytes, size_t searched_before) {
  // Up to three bytes of the end mark may lie in the part already searched. If 100 bytes were
  // searched and ended in "\r\n\r", the search resumes at 97 and, once "\n" arrives, returns 101.
  const size_t from = searched_before > 3 ? searched_before - 3 : 0;
  const size_t at = bytes.find("\r\n\r\n", from);
  // The size includes the end mark, so it is at least 4 and 0 can stand for "not complete yet".
  return at == std::string_view::npos ? 0 : at + 4;
}

// Every header line is judged, wherever it stands: a line a check cannot read, or a second Host,
// could hide what the checks look for; and a body is framed only one way, so that nothing before
// or after this server can take other bytes for it.
request_head judge_head(const uint8_t* bytes, int32_t count) {
  request_head h;
  if (!bytes || count <= 0) return h;
  std::string_view all(reinterpret_cast<const char*>(bytes), size_t(count));
  // Some clients end a body with an extra line end; one before the request line is no request.
  const size_t skipped = all.substr(0, 2) == "\r\n" ? 2 : 0;
  all.remove_prefix(skipped);
  const size_t line_end = all.find("\r\n");
  if (line_end == std::string_view::npos) {
    h.refusal = 400;
    return h;
  }
  // A reader that ends lines at a lone CR or LF would take what follows for a header line.
  const std::string_view first = all.substr(0, line_end);
  if (first.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    h.refusal = 400;
    return h;
  }
  if (const int bad = judge_request_line(first, h.request)) {
    h.refusal = bad;
    return h;
  }
  const size_t start = line_end + 2;
  const size_t block = header_block_size(all, line_end);
  // The block's last line end belongs to its last line; without an end the bytes run to the count.
  const size_t stop = block ? block - 2 : all.size();
  h.body_offset = skipped + (block ? block : all.size());
  int hosts = 0, lengths = 0;
  int64_t length = 0;
  std::vector<std::string> codings;
  bool codings_seen = false, other_expectation = false;
  for (size_t i = start; i < stop;) {
    const size_t eol = all.find("\r\n", i);
    const size_t end = eol == std::string_view::npos || eol > stop ? stop : eol;
    const std::string_view line = all.substr(i, end - i);
    i = end + 2;
    std::string_view name, value;
    if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos ||
        !split_field_line(line, name, value)) {
      h.refusal = 400;
      return h;
    }
    h.lines.push_back(line);
    if (same_name(name, "host")) {
      ++hosts;
    } else if (same_name(name, "content-length")) {
      ++lengths;
      length = content_length_value(value);
    } else if (same_name(name, "transfer-encoding")) {
      codings_seen = true;
      for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        std::string item = lower_trim(value.substr(at, comma - at));
        if (!item.empty()) codings.push_back(std::move(item));
        at = comma + 1;
      }
    } else if (same_name(name, "expect")) {
      if (lower_trim(value) == "100-continue")
        h.expect_continue = true;
      else
        other_expectation = true;
    } else if (same_name(name, "content-type")) {
      h.content_type = std::string(line.substr(name.size() + 1));
    }
  }
  const bool chunked_only = codings.size() == 1 && codings[0] == "chunked";
  const bool unknown_coding = std::any_of(codings.begin(), codings.end(),
                                          [](const std::string& c) { return c != "chunked"; });
  if (hosts > 1 || (hosts == 0 && !h.request.http10) || lengths > 1 || length < 0 ||
      (codings_seen && (lengths || h.request.http10 || (!chunked_only && !unknown_coding)))) {
    h.refusal = 400;
  } else if (unknown_coding) {
    h.refusal = 501;
  } else if (length > kMaxContentLength) {
    h.refusal = 413;
  } else if (other_expectation) {
    h.refusal = 417;
  }
  // An HTTP/1.0 client cannot know of 100 Continue, so it is not told one.
  if (h.request.http10) h.expect_continue = false;
  h.content_length = int32_t(std::min<int64_t>(length, INT32_MAX));
  h.chunked = codings_seen;
  h.has_length = lengths || codings_seen;
  return h;
}

// Expects a value from header_values, already trimmed and in lower case. "localhost:8080" passes
// with any digits as port; "localhost:", "127.0.0.1.example" and an empty value do not.
static bool is_loopback_host(const std::string& host) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.compare(0, name.size(), name) != 0) continue;
    std::string_view rest = std::string_view(host).substr(name.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2) return false;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

// A browser page of another site (or a rebound DNS name) must not reach the panel. An
// absolute-form target's authority names the host as a Host line does.
static bool refused(const request_head& head) {
  const std::string& method = head.request.method;
  const std::string& target = head.request.target;
  if (head.request.absolute && !is_loopback_host(head.request.authority)) return true;
  for (const std::string& h : header_values(head.lines, "host"))
    if (!is_loopback_host(h)) return true;
  bool query = method == "POST" || target.find(kQueryPrefix) != std::string::npos;
  if (!query) return false;
  const std::string port = std::to_string(http_port());
  for (const std::string& o : header_values(head.lines, "origin"))
    if (o != "http://127.0.0.1:" + port && o != "http://localhost:" + port) return true;
  for (const std::string& f : header_values(head.lines, "sec-fetch-site"))
    if (f != "same-origin" && f != "none") return true;
  return false;
}

// ---------------------------------------------------------------- parse

int32_t parse(const uint8_t* bytes, int32_t count, std::ostringstream& response,
              parsing_result& r) {
  response.clear();
  if (!bytes || count <= 0) {
    set_error(response);
    return 0;
  }
  out::trace(out::Trace::h2, [&] {
    const std::string text(reinterpret_cast<const char*>(bytes), size_t(count));
    return " <<<JSON_IN     " + mask_http_secret(text) + "\n\n";
  });
  const request_head head = judge_head(bytes, count);
  // Also for a refused request: the connection list must know that a body may still be coming.
  r.content_length = head.content_length;
  r.chunked = head.chunked;
  if (head.refusal) {
    set_refusal(response, head.refusal);
    return 0;
  }
  const std::string& method = head.request.method;
  const std::string& target = head.request.target;
  if ((method == "GET" || method == "POST") && refused(head)) {
    set_refusal(response, 403);
    return 0;
  }
  if (method != "GET" && method != "POST") {
    set_error(response);
    return 0;
  }
  // Without a length the body's end could only be guessed from when bytes stop coming.
  if (method == "POST" && !head.has_length) {
    set_refusal(response, 411);
    return 0;
  }
  r.method = method;
  r.target = target;
  if (method == "GET") return 0;
  r.content_type = head.content_type;
  r.expect_continue = head.expect_continue;
  // A chunked body is decoded by the connection list as it comes.
  if (head.chunked) return 1;
  // The body is what the length frames; bytes after it belong to no request.
  const int32_t body_offset = int32_t(head.body_offset);
  const int32_t taken = std::min(count - body_offset, head.content_length);
  if (taken > 0) fill_content(r, bytes, body_offset + taken, body_offset);
  return head.content_length - taken;
}

}  // namespace quorvane
