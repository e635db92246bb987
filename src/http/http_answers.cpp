// Response writers and static files.
#include "http/http_answers.h"

#include <initializer_list>
#include <string_view>

#include "http/http_server.h"
#include "util/data_dirs.h"
#include "util/utils.h"

namespace quorvane {

const char* const json_ok = "{\"result\":\"ok\",\"description\":\"\"}";
const char* const json_error = "{\"result\":\"error\",\"description\":\"\"}";
const char* const json_continue = "{\"result\":\"continue\",\"description\":\"\"}";
const char* const err_con_port = "Ошибка подключения к порту";
const char* const err_writing = "Запись в прибор уже идёт";

// ---------------------------------------------------------------- responses

static std::string own_origin() { return "http://127.0.0.1:" + std::to_string(http_port()); }

static void respond(std::ostringstream& s, std::initializer_list<std::string_view> headers,
                    const std::string& body) {
  s << "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  for (std::string_view h : headers) s << h << "\r\n";
  s << "Content-Length: " << body.size() << "\r\n\r\n";
  s.write(body.data(), static_cast<std::streamsize>(body.size()));
}

// Static answers: no other site may frame the page, and no browser may take a file for
// another type than the one it is sent as.
static constexpr std::string_view kNoSniff = "X-Content-Type-Options: nosniff";
void set_response_html(std::ostringstream& s, const std::string& body) {
  respond(s,
          {"Content-Type: text/html; charset=UTF-8", "X-Frame-Options: DENY",
           "Content-Security-Policy: frame-ancestors 'none'", kNoSniff},
          body);
}
void set_response_css(std::ostringstream& s, const std::string& body) {
  respond(s, {"Content-Type: text/css; charset=UTF-8", kNoSniff}, body);
}
void set_response_png(std::ostringstream& s, const std::string& body) {
  respond(s, {"Content-Type: image/png", "Content-Transfer-Encoding: binary;", kNoSniff}, body);
}
void set_response_ico(std::ostringstream& s, const std::string& body) {
  respond(s, {"Content-Type: image/x-icon", "Content-Transfer-Encoding: binary;", kNoSniff}, body);
}
void set_response_svg(std::ostringstream& s, const std::string& body) {
  respond(s, {"Content-Type: image/svg+xml", "Content-Transfer-Encoding: binary;", kNoSniff}, body);
}
void set_response_script(std::ostringstream& s, const std::string& body) {
  std::string allow = "Access-Control-Allow-Origin: " + own_origin();
  respond(s, {allow, "Content-Type: application/javascript; charset=utf-8", kNoSniff}, body);
}
void set_response_json(std::ostringstream& s, const std::string& body) {
  // Only the interface's own page may read the answers.
  std::string allow = "Access-Control-Allow-Origin: " + own_origin();
  respond(s, {allow, "Content-Type: application/javascript; charset=utf-8"}, body);
}
void set_response_cfg_file(std::ostringstream& s, const std::string& body) {
  respond(
      s,
      {"Content-Type: text/plain; charset=UTF-8",
       "Content-disposition: attachment; filename=config.ini", "Content-transfer-encoding: text"},
      body);
}
void set_response_events_file(std::ostringstream& s, const std::string& body,
                              const std::string& file_name) {
  std::string disp = "Content-disposition: attachment; filename=" + file_name;
  respond(s, {"Content-Type: text/plain; charset=UTF-8", disp, "Content-transfer-encoding: text"},
          body);
}
void set_error(std::ostringstream& s) {
  s << "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
}

void set_refusal(std::ostringstream& s, int status) {
  const char* line = status == 400   ? "400 Bad Request"
                     : status == 403 ? "403 Forbidden"
                     : status == 411 ? "411 Length Required"
                     : status == 413 ? "413 Content Too Large"
                     : status == 417 ? "417 Expectation Failed"
                     : status == 431 ? "431 Request Header Fields Too Large"
                     : status == 501 ? "501 Not Implemented"
                     : status == 505 ? "505 HTTP Version Not Supported"
                                     : "404 Not Found";
  s << "HTTP/1.1 " << line << "\r\nConnection: close\r\n\r\n";
}

void set_error_and_descr(std::string& out, const char* descr) {
  out = "{\"result\":\"error\",\"description\":\"";
  if (descr) out += descr;
  out += "\"}";
}

void answer_json(std::ostringstream& s, const char* body) { set_response_json(s, body); }

void answer_error_descr(std::ostringstream& s, const char* descr) {
  std::string out;
  set_error_and_descr(out, descr);
  set_response_json(s, out);
}

// ---------------------------------------------------------------- static files

// True when a segment of the target is "..": such a target never names a file.
static bool climbs_up(const std::string& target) {
  size_t start = 0;
  for (;;) {
    size_t slash = target.find('/', start);
    std::string_view seg(target.data() + start,
                         (slash == std::string::npos ? target.size() : slash) - start);
    if (seg == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool serve_static(const std::string& target, std::ostringstream& s) {
  // "js" + target names a file below js/ only when the target begins with a slash.
  if (target.empty() || target[0] != '/' || climbs_up(target)) return false;
  using Writer = void (*)(std::ostringstream&, const std::string&);
  static const struct {
    const char* ext;
    Writer writer;
  } kTypes[] = {{".css", set_response_css},
                {".js", set_response_script},
                {".png", set_response_png},
                {".ico", set_response_ico},
                {".svg", set_response_svg}};
  for (const auto& t : kTypes) {
    if (target.find(t.ext) == std::string::npos) continue;
    std::string body;
    if (read_file_below(js_dir, target, body)) {
      t.writer(s, body);
      return true;
    }
  }
  return false;
}

}  // namespace quorvane
