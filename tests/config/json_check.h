// A strict JSON syntax check for the documents the configuration builds.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

// Checks a document by recursive descent: after a pass over the encoding, value, members and
// string call one another and move one shared cursor through the text. Each returns false at the
// first error, and the document passes only if the cursor ends at its last byte. Numbers are whole
// ones; fractions, true, false and null are refused.
class JsonCheck {
 public:
  // Syntax and UTF-8 encoding.
  static bool valid(const std::string& s) {
    if (!utf8(s)) return false;
    JsonCheck c{s};
    c.ws();
    if (!c.value()) return false;
    c.ws();
    return c.i == s.size();
  }

 private:
  static bool utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      uint8_t c = uint8_t(s[i]);
      size_t n = c < 0x80                          ? 0
                 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1
                 : (c & 0xF0) == 0xE0              ? 2
                 : (c & 0xF8) == 0xF0              ? 3
                                                   : 9;
      // The last continuation byte, at i + n, must lie inside the text: in 5 bytes a two-byte
      // character may start at 3 but not at 4.
      if (n == 9 || i + n >= s.size() + (n == 0)) return false;
      for (size_t k = 1; k <= n; ++k)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      i += n + 1;
    }
    return true;
  }
  explicit JsonCheck(const std::string& text) : s(text) {}
  const std::string& s;
  size_t i = 0;

  bool eat(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Blanks before the value are skipped by the caller; on success the cursor stands just behind
  // the value.
  bool value() {
    if (i >= s.size()) return false;
    if (s[i] == '{') return members('}', true);
    if (s[i] == '[') return members(']', false);
    if (s[i] == '"') return string();
    size_t start = i;
    eat('-');
    while (i < s.size() && std::isdigit(uint8_t(s[i]))) ++i;
    return i > start;
  }
  bool members(char close, bool object) {
    ++i;
    ws();
    // An empty pair is accepted only here. After a comma the loop demands another value, so `[1,]`
    // fails.
    if (eat(close)) return true;
    for (;;) {
      ws();
      if (object) {
        if (!string()) return false;
        ws();
        if (!eat(':')) return false;
        ws();
      }
      if (!value()) return false;
      ws();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }
  bool string() {
    if (!eat('"')) return false;
    while (i < s.size()) {
      uint8_t c = uint8_t(s[i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i >= s.size()) return false;
        // The escaped character is taken together with its backslash, so `\"` does not end the
        // string.
        char e = s[i++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (i >= s.size() || !std::isxdigit(uint8_t(s[i++]))) return false;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        }
      }
    }
    return false;
  }
};
