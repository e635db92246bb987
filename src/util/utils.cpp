// Trace output, string and JSON helpers, file helpers.
#include "util/utils.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "util/txt_to_utf8.h"
#include "util/text.h"

pk7_msg pk7;

// ---------------------------------------------------------------- trace

std::string time_stamp() { return out::time_stamp(); }

static void write_line(const std::string& line) { out::text(line); }

void debug_msg::put(const char* text, const char* prefix) {
  std::string line = time_stamp();
  if (prefix) line += prefix;
  if (text) line += text;
  line += '\n';
  write_line(line);
}

void debug_msg::put_bytes(const uint8_t* bytes, uint64_t count, const char* label,
                          uint64_t limit) {
  std::string line = time_stamp();
  if (label) line += label;
  line += escape_bytes(bytes, count, limit);
  line += '\n';
  write_line(line);
}

void put_notice(const std::string& text) { out::notice(text); }

// Keys whose values are passwords: "!!" and ks1*, ks2*, ks3* (case-insensitive).
static bool is_secret_key(const uint8_t* k, uint64_t n) {
  if (n == 2 && k[0] == '!' && k[1] == '!') return true;
  return n >= 3 && lower_ascii(char(k[0])) == 'k' && lower_ascii(char(k[1])) == 's' && k[2] >= '1' && k[2] <= '3';
}

static void put_escaped(uint8_t c, std::string& out) {
  if (c == 0x7E) out += "<START>";
  else if (c == 0x7F) out += "<END>";
  else if (c >= 0x20 && c < 0x7E) out += char(c);
  else {
    char hex[8];
    snprintf(hex, sizeof hex, "<%02x>", c);
    out += hex;
  }
}

// What a trace must not show: everything after "PS-" of a password packet and after the block
// kind and number of the password token, and the values of password-class configuration lines.
// The bytes may be one body, one whole packet, or a raw read holding several packets or pieces
// of them; the state carries over to the next call.
std::string trace_masker::escape(const uint8_t* bytes, uint64_t count, uint64_t limit) {
  std::string out;
  if (!bytes) count = 0;
  const uint64_t shown = (limit != 0 && count >= limit) ? limit : count;
  // A read that begins inside a hidden password packet shows nothing of it.
  bool stopped = at_ == At::hidden;
  if (stopped) out += "...";
  bool masked_run = false;  // "***" already stands for the value being skipped
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    if (!stopped && i == shown) {
      out += "...";
      stopped = true;
    }
    bool show = true;
    if (c == 0x7E) {
      at_ = At::header;
      header_len_ = 0;
    } else if (c == 0x7F) {
      at_ = At::loose;
    } else {
      if (at_ == At::loose) begin_loose(bytes + i, count - i);
      switch (at_) {
        case At::header: take_header_byte(c); break;
        case At::payload: show = take_payload_byte(c); break;
        default: show = false; break;  // hidden
      }
    }
    if (stopped) continue;
    if (!show) {
      if (at_ == At::hidden) {
        out += "...";
        stopped = true;
      } else if (!masked_run) {
        out += "***";
        masked_run = true;
      }
      continue;
    }
    masked_run = false;
    put_escaped(c, out);
    if (at_ == At::payload && secret_ && in_value_ && c == '-') {
      out += "***";  // also for an empty value, or one the limit cuts at its start
      masked_run = true;
    }
    if (at_ == At::hidden) {
      out += "...";
      stopped = true;
    }
  }
  if (!stopped && shown < count) out += "...";  // cut by the limit at the very end
  return out;
}

// Bytes outside a packet: a body given without its start byte when it begins with a header,
// otherwise possibly the rest of a configuration packet cut by a read.
void trace_masker::begin_loose(const uint8_t* b, uint64_t n) {
  uint64_t run = 0;
  while (run < n && run < 5 && b[run] != 0x7E && b[run] != 0x7F) ++run;
  if (run == 5 && b[0] == '0') {
    at_ = At::header;
    header_len_ = 0;
    return;
  }
  start_payload(true, false, false);
}

void trace_masker::take_header_byte(uint8_t c) {
  header_[header_len_++] = c;
  if (header_len_ < 5) return;
  const bool valid = header_[0] == '0';
  start_payload(valid && header_[4] == 'F', valid, valid && header_[4] == 'B');
}

void trace_masker::start_payload(bool cfg, bool password, bool token) {
  at_ = At::payload;
  pay_ = 0;
  cfg_ = cfg;
  password_ = password;
  token_ = token;
  key_len_ = 0;
  in_value_ = secret_ = false;
}

// True when the byte may be shown; moves to the hidden state after the last visible byte of a
// password packet or token.
bool trace_masker::take_payload_byte(uint8_t c) {
  const uint64_t at = pay_++;
  if (password_ && at < 3) {
    password_ = c == "PS-"[at];
    if (password_ && at == 2) at_ = At::hidden;
  }
  if (token_ && at == 0) token_ = (c & 0x7F) == 2;
  if (token_ && at == 1) at_ = At::hidden;
  if (!cfg_ || at_ == At::hidden) return true;
  if (c == '\r' || c == '\n') {
    key_len_ = 0;
    in_value_ = secret_ = false;
    return true;
  }
  if (in_value_) return !secret_;
  if (c == '-') {
    in_value_ = true;
    secret_ = is_secret_key(key_, key_len_);
    return true;
  }
  if (key_len_ < sizeof key_) key_[key_len_] = c;
  if (key_len_ < UINT32_MAX) ++key_len_;
  return true;
}

std::string escape_bytes(const uint8_t* bytes, uint64_t count, uint64_t limit) {
  return trace_masker().escape(bytes, count, limit);
}

static bool is_secret_key(const std::string& t, size_t from, size_t to) {
  return is_secret_key(reinterpret_cast<const uint8_t*>(t.data()) + from, to - from);
}

static bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name `"name"` at `at`, then blanks, a colon, blanks and the opening quote of a string;
// returns the place after that quote, or npos.
static size_t json_string_member(const std::string& t, size_t at, const std::string& name) {
  size_t p = at + name.size();
  while (p < t.size() && json_blank(t[p])) ++p;
  if (p >= t.size() || t[p] != ':') return std::string::npos;
  ++p;
  while (p < t.size() && json_blank(t[p])) ++p;
  return p < t.size() && t[p] == '"' ? p + 1 : std::string::npos;
}

// The next `"name": "` at or after `from`, whatever the blanks; sets `inside` to the place after
// the opening quote of its string.
static size_t find_json_member(const std::string& t, size_t from, const std::string& name,
                               size_t& inside) {
  for (size_t at = t.find(name, from); at != std::string::npos; at = t.find(name, at + 1)) {
    inside = json_string_member(t, at, name);
    if (inside != std::string::npos) return at;
  }
  return std::string::npos;
}

// Items of the configuration JSON, {"key":"ks1","subvalues":[{"value":"...","index":1},...]},
// with or without blanks between the tokens: every value of a password-class item shows as "***".
static void mask_json_items(std::string& t) {
  static const std::string kKey = "\"key\"", kVal = "\"value\"", kIdx = "\"index\"";
  std::vector<std::pair<size_t, size_t>> hide;
  size_t ks = 0;
  for (size_t key = find_json_member(t, 0, kKey, ks); key != std::string::npos;) {
    const size_t ke = t.find('"', ks);
    if (ke == std::string::npos) break;
    size_t next_ks = 0;
    const size_t next = find_json_member(t, ke, kKey, next_ks);
    const size_t item_end = next == std::string::npos ? t.size() : next;
    size_t vs = 0;
    // The key as the reader of uploads takes it, escapes undone ("\u006bs1" is ks1).
    const std::string key_text = json_unescape_full(t.substr(ks, ke - ks));
    const bool secret = is_secret_key(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size());
    for (size_t v = secret ? find_json_member(t, ke, kVal, vs) : std::string::npos;
         v < item_end; v = find_json_member(t, vs, kVal, vs)) {
      // The value ends at the quote before the index that follows it (the reader of uploads
      // takes everything up to there); without an index it runs to the next item.
      size_t ve = item_end;
      const size_t idx = t.find(kIdx, vs);
      if (idx < item_end) {
        ve = idx;
        while (ve > vs && (json_blank(t[ve - 1]) || t[ve - 1] == ',')) --ve;
        if (ve > vs && t[ve - 1] == '"') --ve;
        else ve = idx;
      }
      hide.emplace_back(vs, ve);
      vs = ve;
    }
    key = next;
    ks = next_ks;
  }
  if (hide.empty()) return;
  std::string out;
  size_t from = 0;
  for (const auto& [a, b] : hide) {
    out.append(t, from, a - from);
    out += "***";
    from = b;
  }
  out.append(t, from, std::string::npos);
  t = std::move(out);
}

// Configuration text lines (file downloads and uploads): key + "-" + value.
static void mask_cfg_lines(std::string& t) {
  size_t line = 0;
  while (line < t.size()) {
    size_t eol = t.find('\n', line);
    if (eol == std::string::npos) eol = t.size();
    size_t end = (eol > line && t[eol - 1] == '\r') ? eol - 1 : eol;
    size_t dash = t.find('-', line);
    if (dash < end && is_secret_key(t, line, dash)) {
      t.replace(dash + 1, end - dash - 1, "***");
      eol = dash + 4 + (eol - end);
    }
    line = eol + 1;
  }
}

std::string mask_http_secret(const std::string& text) {
  static const std::string key = "&pass=";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t k = text.find(key, pos);
    if (k == std::string::npos) break;
    out.append(text, pos, k + key.size() - pos);
    // A value in a request target cannot hold a blank or a line end: the request goes on there.
    size_t stop = text.find_first_of("& \r\n", k + key.size());
    pos = stop == std::string::npos ? text.size() : stop;
  }
  out.append(text, pos, std::string::npos);
  mask_json_items(out);
  mask_cfg_lines(out);
  return out;
}

// ---------------------------------------------------------------- strings and JSON

static const char escape_sym[2] = {'"', '\\'};

bool is_escape_sym(char c) { return c == escape_sym[0] || c == escape_sym[1]; }

std::string json_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (is_escape_sym(c)) out += '\\';
    out += c;
  }
  return out;
}

std::string json_unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] == '\\' && is_escape_sym(s[i + 1])) {
      out += s[i + 1];
      i += 2;
    } else {
      out += s[i++];
    }
  }
  if (i < s.size()) out += s[i];
  return out;
}

static bool json_plain(uint8_t c) { return c >= 0x20 && !is_escape_sym(char(c)); }

// The escaped form of one byte that json_plain refuses; at most 6 bytes.
static char* json_escape_byte(uint8_t c, char* to) {
  static const char hex[] = "0123456789abcdef";
  *to++ = '\\';
  if (c >= 0x20) *to++ = char(c);
  else if (c == '\n') *to++ = 'n';
  else if (c == '\r') *to++ = 'r';
  else if (c == '\t') *to++ = 't';
  else {
    *to++ = 'u';
    *to++ = '0';
    *to++ = '0';
    *to++ = hex[c >> 4];
    *to++ = hex[c & 15];
  }
  return to;
}

// Bytes that need no escape are copied in runs.
void json_escape_full_append(std::string& out, std::string_view s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (json_plain(uint8_t(s[i]))) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    char buf[6];
    out.append(buf, size_t(json_escape_byte(uint8_t(s[i]), buf) - buf));
  }
  out.append(s.data() + run, s.size() - run);
}

char* json_escape_full_to(char* to, std::string_view s) {
  for (char ch : s) {
    if (json_plain(uint8_t(ch))) *to++ = ch;
    else to = json_escape_byte(uint8_t(ch), to);
  }
  return to;
}

std::string json_escape_full(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  json_escape_full_append(out, s);
  return out;
}

// The four hexadecimal digits at `at` as a number, or -1.
static int32_t json_hex4(const std::string& s, size_t at) {
  int32_t v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::string json_unescape_full(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    char e = s[i + 1];
    if (is_escape_sym(e)) out += e;
    else if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 't') out += '\t';
    else if (e == 'b') out += '\b';  // a browser's JSON encoder writes these three too
    else if (e == 'f') out += '\f';
    else if (e == '/') out += '/';
    else if (e == 'u' && i + 6 <= s.size()) {
      int32_t v = json_hex4(s, i + 2);
      if (v < 0) {
        out += s[i++];
        continue;
      }
      i += 6;
      // A character beyond U+FFFF comes as a surrogate pair; a lone surrogate stays one, in a
      // form the code page conversion refuses.
      if (v >= 0xD800 && v <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
        const int32_t low = json_hex4(s, i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
      }
      append_utf8(uint32_t(v), out);
      continue;
    } else {
      out += s[i++];
      continue;
    }
    i += 2;
  }
  return out;
}

void split(const std::string& s, char delim, std::vector<std::string>& out) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t d = s.find(delim, pos);
    if (d == std::string::npos) {
      out.push_back(s.substr(pos));
      return;
    }
    out.push_back(s.substr(pos, d - pos));
    pos = d + 1;
  }
}

void split2(const std::string& s, char delim, std::vector<std::string>& out) {
  split3(s, std::string(1, delim), out);
}

void split3(const std::string& s, const std::string& delim, std::vector<std::string>& out) {
  if (delim.empty()) {
    out.push_back(s);
    return;
  }
  size_t pos = 0;
  for (;;) {
    size_t d = s.find(delim, pos);
    if (d == std::string::npos) break;
    out.push_back(s.substr(pos, d - pos));
    pos = d + delim.size();
  }
  out.push_back(s.substr(pos));
}

std::string int_to_string(int32_t v) { return std::to_string(v); }

std::string format_to_str(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

// ---------------------------------------------------------------- files

bool file_exists(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return f.is_open();
}

bool read_file(const char* path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) return false;
  size_t before = text.size();
  text.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return text.size() > before;
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f.is_open()) return false;
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A full disk must not pass for a written file: callers retry and report.
  f.close();
  return !f.fail();
}

std::string get_parameter(const std::string& text, const std::string& key, const std::string& end) {
  size_t k = text.find(key);
  if (k == std::string::npos) return {};
  std::string rest = text.substr(k + key.size());
  size_t e = rest.find(end);
  return e == std::string::npos ? rest : rest.substr(0, e);
}
