// STUB
#include "util/txt_to_utf8.h"
std::string cp1251_to_utf8(const std::string& s) { return s; }
std::string utf8_to_cp1251(const std::string& s, bool*) { return s; }
void cp2utf(const std::string&, std::string&) {}
bool utf2cp(const std::string&, std::string&, long) { return false; }
std::string txt_to_utf8(const std::string& s) { return s; }
std::string txt_to_utf8_proc(const std::string& s) { return s; }
bool is_hex_digit(char) { return false; }
