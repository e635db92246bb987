// Windows-1251 <-> UTF-8 conversion and escape decoding.
#include "util/txt_to_utf8.h"

#include <cstdint>

#include "util/text.h"

namespace quorvane {

namespace {

// Code points of the upper half 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
// 0x98 is undefined in the code page and has no character (0).
const uint16_t kUpper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

uint32_t cp_to_code(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410u + (b - 0xC0u);
  return kUpper[b - 0x80];
}

// The byte for a code point, or -1 when the code page has none.
int code_to_cp(uint32_t u) {
  if (u < 0x80) return int(u);
  if (u >= 0x410 && u <= 0x44F) return int(u - 0x350);
  for (int i = 0; i < 64; ++i)
    if (kUpper[i] == u) return 0x80 + i;
  return -1;
}

bool is_cont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Reads the character at s[i] (i < end); returns its length in bytes and sets `u`, or returns the
// bytes of a broken sequence with u = -1: a stray continuation byte, a cut sequence, a wrong lead,
// an overlong form, a surrogate or a value past U+10FFFF. Each broken sequence counts as one
// character, so C0 80 can never pass for a NUL nor C1 81 for "A".
size_t next_char(const uint8_t* s, size_t i, size_t end, int32_t& u) {
  const uint8_t a = s[i];
  if (a < 0x80) {
    u = a;
    return 1;
  }
  size_t need = a >= 0xF0 && a <= 0xF7   ? 3
                : a >= 0xE0 && a <= 0xEF ? 2
                : a >= 0xC0 && a <= 0xDF ? 1
                                         : 0;
  uint32_t v = a & (0x3F >> need);
  size_t k = 1;
  while (k <= need && i + k < end && is_cont(s[i + k])) {
    v = (v << 6) | (s[i + k] & 0x3F);
    ++k;
  }
  static const uint32_t kShortest[4] = {0, 0x80, 0x800, 0x10000};
  const bool valid = need != 0 && k == need + 1 && v >= kShortest[need] && v <= 0x10FFFF &&
                     (v < 0xD800 || v > 0xDFFF);
  u = valid ? int32_t(v) : -1;
  return k;
}

// Shared walk of the two escape decoders; `letter` is the character that must follow the
// escape character ("x" after a backslash), or 0 when none does.
std::string decode_escapes(const std::string& s, char esc, char letter) {
  std::string out;
  out.reserve(s.size());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    char c = s[i];
    if (c != esc) {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // escape character as the last one: dropped
    size_t d = i + 1;
    if (letter) {
      char x = s[i + 1];
      if (x != letter && x != upper_ascii(letter)) {
        out.append(s, i, 2);  // the character after it is ordinary text
        i += 2;
        continue;
      }
      if (i + 2 >= n) break;
      d = i + 2;
    }
    if (!is_hex_digit(s[d])) {
      out.append(s, i, d + 1 - i);  // that character is ordinary text
      i = d + 1;
      continue;
    }
    if (d + 1 >= n) break;  // a single digit at the end: dropped
    int v = hex_value(s[d]);
    size_t next = d + 1;
    if (is_hex_digit(s[next])) {
      v = v * 16 + hex_value(s[next]);
      ++next;
    }
    out += char(v);
    i = next;
  }
  return out;
}

}  // namespace

void append_utf8(uint32_t u, std::string& out) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xF0 | (u >> 18));
    out += char(0x80 | ((u >> 12) & 0x3F));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

void cp2utf(const std::string& cp, std::string& out) {
  out.clear();
  out.reserve(cp.size() * 2);
  for (char ch : cp) {
    uint8_t b = uint8_t(ch);
    if (b == 0) break;
    uint32_t u = cp_to_code(b);
    if (u == 0) continue;  // 0x98: no character, the rest of the text goes on
    append_utf8(u, out);
  }
}

std::string cp1251_to_utf8(const std::string& cp) {
  std::string out;
  cp2utf(cp, out);
  return out;
}

bool utf2cp(const std::string& utf8, std::string& out, long len) {
  out.clear();
  if (len <= 0) return true;
  size_t end = size_t(len) < utf8.size() ? size_t(len) : utf8.size();
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  bool ok = true;
  size_t i = 0;
  while (i < end && s[i] != 0) {
    int32_t u = 0;
    i += next_char(s, i, end, u);
    const int b = u < 0 ? -1 : code_to_cp(uint32_t(u));
    if (b < 0) {
      out += '?';
      ok = false;
    } else {
      out += char(b);
    }
  }
  return ok;
}

bool is_valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    int32_t u = 0;
    i += next_char(s, i, text.size(), u);
    if (u < 0) return false;
  }
  return true;
}

std::string utf8_to_cp1251(const std::string& utf8, bool* ok) {
  std::string out;
  bool good = utf2cp(utf8, out, long(utf8.size()));
  if (ok) *ok = good;
  return out;
}

bool is_hex_digit(char c) { return hex_value(c) >= 0; }

std::string txt_to_utf8(const std::string& s) { return decode_escapes(s, '\\', 'x'); }

std::string txt_to_utf8_proc(const std::string& s) { return decode_escapes(s, '%', 0); }

}  // namespace quorvane
