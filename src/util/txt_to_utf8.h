// Windows-1251 <-> UTF-8 conversion and escape decoding.
#pragma once
#include <cstdint>
#include <string>

namespace quorvane {

std::string cp1251_to_utf8(const std::string& cp);
// `ok` (optional) is cleared when a character had no Windows-1251 form (it became "?").
std::string utf8_to_cp1251(const std::string& utf8, bool* ok = nullptr);
void cp2utf(const std::string& cp, std::string& out);
bool utf2cp(const std::string& utf8, std::string& out, long len);
// True when every byte sequence of `text` is a well-formed UTF-8 character.
bool is_valid_utf8(const std::string& text);
std::string txt_to_utf8(const std::string& s);       // "\xNN" escapes
std::string txt_to_utf8_proc(const std::string& s);  // "%NN" escapes
bool is_hex_digit(char c);
// Appends the UTF-8 form of a code point (up to U+10FFFF; surrogates too, as three bytes).
void append_utf8(uint32_t u, std::string& out);

}  // namespace quorvane
