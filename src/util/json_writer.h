// Writes JSON text straight into a string's own buffer, for the documents the page asks for
// most often: appending piece by piece costs more than the pieces themselves.
#pragma once
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

class JsonWriter {
 public:
  // Writes after the present end of `text`; `guess` is room made at once for what follows.
  JsonWriter(std::string& text, size_t guess) : text_(text) {
    const size_t used = text_.size();
    text_.resize(used + guess);
    p_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }
  // Cuts the text back to what was written.
  ~JsonWriter() { text_.resize(size_t(p_ - text_.data())); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Literals: the length is known here, so the copy is a few stores.
  template <size_t N>
  void raw(const char (&lit)[N]) {
    room(N - 1);
    std::memcpy(p_, lit, N - 1);
    p_ += N - 1;
  }
  void raw(std::string_view v) {
    room(v.size());
    std::memcpy(p_, v.data(), v.size());
    p_ += v.size();
  }
  void escaped(std::string_view v) {
    room(6 * v.size());  // the longest escape of a byte
    p_ = json_escape_full_to(p_, v);
  }
  // Panel texts are Windows-1251; the browser reads UTF-8. Plain ASCII (the usual case) is
  // escaped straight from the store, without a converted copy.
  void panel_text(const std::string& v) {
    room(6 * v.size());
    char* q = p_;
    for (char ch : v) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) return escaped(cp1251_to_utf8(v));
      if (c >= 0x20 && c != '"' && c != '\\')
        *q++ = ch;
      else
        q = json_escape_full_to(q, std::string_view(&ch, 1));
    }
    p_ = q;
  }
  template <class Int>
  void number(Int v) {
    room(24);
    p_ = std::to_chars(p_, end_, v).ptr;
  }

 private:
  void room(size_t n) {
    if (size_t(end_ - p_) >= n) return;
    const size_t used = size_t(p_ - text_.data());
    text_.resize(used + n + 256);  // the string's own growth keeps this amortised
    p_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* p_;
  char* end_;
};

}  // namespace quorvane
