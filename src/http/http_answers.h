// Response writers: the status lines, headers and JSON envelopes of every answer, and the static
// files of the page.
#pragma once
#include <sstream>
#include <string>

namespace quorvane {

extern const char* const json_ok;
extern const char* const json_error;
extern const char* const json_continue;
extern const char* const err_con_port;
// A write is under way: its settings are pending until the panel acknowledges them.
extern const char* const err_writing;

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

// A JSON envelope as the whole answer; the error envelope with its description.
void answer_json(std::ostringstream& s, const char* body);
void answer_error_descr(std::ostringstream& s, const char* descr);

// Static files below "js": true when the target was answered with a file.
bool serve_static(const std::string& target, std::ostringstream& s);

}  // namespace quorvane
