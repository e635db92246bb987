// Small text helpers: ASCII case, digits, prefixes, decimal numbers. ASCII only on purpose: keys,
// header names and model names are ASCII, and panel text (Windows-1251) must pass through
// unchanged.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane {

constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline void to_lower_ascii(std::string& s) {
  for (char& c : s) c = lower_ascii(c);
}
inline void to_upper_ascii(std::string& s) {
  for (char& c : s) c = upper_ascii(c);
}
inline std::string upper_ascii(std::string s) {
  to_upper_ascii(s);
  return s;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool begins(std::string_view s, const char* prefix) { return s.starts_with(prefix); }
inline bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Decimal text to number as the C library reads it (blanks, sign, digits), held to the 32-bit
// range.
inline int32_t to_int32(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}
inline int32_t to_int32(const std::string& text) { return to_int32(text.c_str()); }

}  // namespace quorvane
