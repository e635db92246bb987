// STUB
#include "http/http_parser.h"
const char* const json_ok = "{\"result\":\"ok\",\"description\":\"\"}";
const char* const json_error = "{\"result\":\"error\",\"description\":\"\"}";
const char* const json_continue = "{\"result\":\"continue\",\"description\":\"\"}";
const char* const err_con_port = "Ошибка подключения к порту";
int32_t parse(const uint8_t*, int32_t, std::ostringstream&, parsing_result&) { return 0; }
void split_header(const uint8_t*, int32_t, std::vector<std::string>&, int32_t&) {}
void split_elements(const std::string&, std::vector<std::string>&) {}
int32_t parse_command(const std::string&) { return -1; }
void fill_content(parsing_result&, const uint8_t*, int32_t, int32_t) {}
void set_response_html(std::ostringstream&, const std::string&) {}
void set_response_css(std::ostringstream&, const std::string&) {}
void set_response_png(std::ostringstream&, const std::string&) {}
void set_response_ico(std::ostringstream&, const std::string&) {}
void set_response_svg(std::ostringstream&, const std::string&) {}
void set_response_json(std::ostringstream&, const std::string&) {}
void set_response_cfg_file(std::ostringstream&, const std::string&) {}
void set_response_events_file(std::ostringstream&, const std::string&, const std::string&) {}
void set_error(std::ostringstream&) {}
void set_error_and_descr(std::string&, const char*) {}
bool serve_static(const std::string&, std::ostringstream&) { return false; }
