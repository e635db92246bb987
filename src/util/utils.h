// String, number and file helpers, and the trace classes every unit uses.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/out.h"

class debug_msg {
 public:
  virtual ~debug_msg() = default;
  // Time stamp, prefix (if any), text, line end.
  void put(const char* text, const char* prefix = nullptr);
  // Time stamp, label (if any), escaped bytes, "..." when cut at limit (0: no limit), line end.
  virtual void put_bytes(const uint8_t* bytes, uint64_t count, const char* label,
                         uint64_t limit = 0);
};
class pk7_msg : public debug_msg {};
extern pk7_msg pk7;

// "%02d:%02d:%02d.%03d " of the local time.
std::string time_stamp();
// A notice line: time stamp, text, line end; always written.
void put_notice(const std::string& text);
// Escaped form of packet bytes for traces, with secrets masked (password packet, password token,
// password-class configuration lines); `limit` 0 shows everything.
std::string escape_bytes(const uint8_t* bytes, uint64_t count, uint64_t limit = 0);
// The same escaping for a byte stream that arrives in pieces (the reads of a port): it remembers
// the packet and the line where the last piece ended, so a secret cut by a read stays hidden in
// the next one. One object per stream; reset it when a new stream begins.
class trace_masker {
 public:
  std::string escape(const uint8_t* bytes, uint64_t count, uint64_t limit = 0);
  void reset() { *this = trace_masker(); }

 private:
  enum class At : uint8_t { loose, header, payload, hidden };
  void begin_loose(const uint8_t* b, uint64_t n);
  void take_header_byte(uint8_t c);
  void start_payload(bool cfg, bool password, bool token);
  bool take_payload_byte(uint8_t c);

  At at_ = At::loose;
  uint8_t header_[5] = {};
  uint8_t header_len_ = 0;
  uint64_t pay_ = 0;  // payload bytes of the packet so far
  bool cfg_ = false, password_ = false, token_ = false;  // what the packet may still turn out to be
  uint8_t key_[3] = {};  // the first bytes of the key of the configuration line
  uint32_t key_len_ = 0;
  bool in_value_ = false, secret_ = false;
};
// HTTP trace text with the value of every "&pass=" parameter left out and the values of
// password-class settings (configuration lines and JSON items) shown as "***".
std::string mask_http_secret(const std::string& text);

// Strings and JSON.
bool is_escape_sym(char c);
std::string json_escape(const std::string& s);
std::string json_unescape(const std::string& s);
// Full JSON string escaping: quote, backslash and control bytes (\n \r \t \u00XX).
std::string json_escape_full(const std::string& s);
// The same escaping, appended to `out` (no new string per value).
void json_escape_full_append(std::string& out, std::string_view s);
// The same escaping written at `to`, which has room for 6 bytes per byte of `s`; returns the end.
char* json_escape_full_to(char* to, std::string_view s);
// Exact inverse of json_escape_full (and of json_escape).
std::string json_unescape_full(const std::string& s);
void split(const std::string& s, char delim, std::vector<std::string>& out);
void split2(const std::string& s, char delim, std::vector<std::string>& out);
void split3(const std::string& s, const std::string& delim, std::vector<std::string>& out);
std::string int_to_string(int32_t v);
std::string format_to_str(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Files.
bool file_exists(const char* path);
bool read_file(const char* path, std::string& text);
bool write_file(const char* path, const std::string& text);
std::string get_parameter(const std::string& text, const std::string& key, const std::string& end);
