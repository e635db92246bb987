// Request parsing, response writers, and the GET and POST queries.
//   http/http_parser.cpp        parse, response writers, envelopes, static files, request checks
//   http/http_conn.cpp          connections read side by side, requests handled once complete
//   http/http_get.cpp           GET dispatcher and data queries
//   http/http_commands.cpp      connection and panel commands
//   http/http_commands_cfg.cpp  configuration and file commands
//   http/http_post.cpp          POST uploads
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

struct parsing_result {
  int32_t content_length = 0;
  std::string content_type;
  std::string path;
  std::string content;
  // How the body of a POST to be carried out comes: by chunks, which the connection list decodes,
  // or by Content-Length; and whether the client waits for a 100 Continue before sending it.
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

extern const char* const json_ok;
extern const char* const json_error;
extern const char* const json_continue;
extern const char* const err_con_port;
// A write is under way: its settings are pending until the panel acknowledges them.
extern const char* const err_writing;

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

int32_t parse(const uint8_t* bytes, int32_t count, std::ostringstream& response, parsing_result& r);
void split_header(const uint8_t* bytes, int32_t count, std::vector<std::string>& lines,
                  int32_t& body_offset);
void split_elements(const std::string& text, std::vector<std::string>& out);
int32_t parse_command(const std::string& target);
void fill_content(parsing_result& r, const uint8_t* bytes, int32_t count, int32_t start);

void set_response_html(std::ostringstream& s, const std::string& body);
void set_response_css(std::ostringstream& s, const std::string& body);
void set_response_png(std::ostringstream& s, const std::string& body);
void set_response_ico(std::ostringstream& s, const std::string& body);
void set_response_svg(std::ostringstream& s, const std::string& body);
void set_response_json(std::ostringstream& s, const std::string& body);
// The JSON writer's answer for a script file of the page, with the static answers' headers.
void set_response_script(std::ostringstream& s, const std::string& body);
void set_response_cfg_file(std::ostringstream& s, const std::string& body);
void set_response_events_file(std::ostringstream& s, const std::string& body,
                              const std::string& file_name);
void set_error(std::ostringstream& s);
// Answers without a body that refuse a request before anything is done with it.
void set_refusal(std::ostringstream& s, int status);
void set_error_and_descr(std::string& out, const char* descr);

// Static files below "js": true when the target was answered with a file.
bool serve_static(const std::string& target, std::ostringstream& s);

// GET dispatcher and command switch.
void parse_get_query(const std::string& target, std::ostringstream& s);
void parse_cmd_query(int32_t cmd, const std::string& target, std::ostringstream& s);
// Commands 1, 5, 31, 84, 92 and 12 while the status is 11; false when `cmd` is none of them.
bool parse_cfg_cmd_query(int32_t cmd, const std::string& target, std::ostringstream& s);

// POST uploads, run after the answer was sent.
void parse_post_query(parsing_result& r);
// What must be decided before the answer: edited settings are taken at once, and `answer` (a
// whole response) becomes the error envelope when the body gave none.
void settle_post_answer(parsing_result& r, std::string& answer);
void str_to_bin(const std::string& text, std::vector<uint8_t>& out);

}  // namespace quorvane
