// STUB
#include "util/utils.h"
pk7_msg pk7;
void debug_msg::put(DM_TYPES, const char*, const char*) {}
void debug_msg::put_bytes(DM_TYPES, const uint8_t*, uint64_t, const char*, uint64_t) {}
void debug_msg::cout_time() {}
std::string time_stamp() { return {}; }
void put_notice(const std::string&) {}
std::string escape_bytes(const uint8_t*, uint64_t, uint64_t) { return {}; }
std::string mask_http_secret(const std::string& t) { return t; }
bool is_escape_sym(char) { return false; }
std::string json_escape(const std::string& s) { return s; }
std::string json_unescape(const std::string& s) { return s; }
std::string json_escape_full(const std::string& s) { return s; }
std::string json_unescape_full(const std::string& s) { return s; }
void split(const std::string&, char, std::vector<std::string>&) {}
void split2(const std::string&, char, std::vector<std::string>&) {}
void split3(const std::string&, const std::string&, std::vector<std::string>&) {}
std::string int_to_string(int32_t) { return {}; }
std::string format_to_str(const char*, ...) { return {}; }
bool file_exists(const char*) { return false; }
bool read_file(const char*, std::string&) { return false; }
bool write_file(const char*, const std::string&) { return false; }
std::string get_parameter(const std::string&, const std::string&, const std::string&) { return {}; }
