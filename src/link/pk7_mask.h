// Packet bytes as traces show them: escaped, with the secrets they carry hidden.
#pragma once
#include <cstdint>
#include <string>

#include "util/out.h"

namespace quorvane {

// Keys of configuration lines whose values are passwords: "!!", ks1*, ks2*, ks3* and ranges
// "ks...:..." that may reach them (case-insensitive).
bool is_secret_key(const uint8_t* key, uint64_t n);

// Escaped form of packet bytes for traces, with secrets masked (password packet, password token,
// password-class configuration lines); `limit` 0 shows everything.
std::string escape_bytes(const uint8_t* bytes, uint64_t count, uint64_t limit = 0);
// The same escaping for a byte stream that arrives in pieces (the reads of a port): it remembers
// the packet and the line where the last piece ended, so a secret cut by a read stays hidden in
// the next one. One object per stream; reset it when a new stream begins.
class TraceMasker {
 public:
  std::string escape(const uint8_t* bytes, uint64_t count, uint64_t limit = 0);
  void reset() { *this = TraceMasker(); }

 private:
  enum class At : uint8_t { loose, header, payload, hidden };
  void begin_loose(const uint8_t* b, uint64_t n);
  void take_header_byte(uint8_t c);
  void start_payload(bool cfg, bool password, bool token);
  bool take_payload_byte(uint8_t c);
  void add_key_byte(uint8_t c);

  At at_ = At::loose;
  uint8_t header_[5] = {};
  uint8_t header_len_ = 0;
  uint64_t pay_ = 0;                                     // payload bytes of the packet so far
  bool cfg_ = false, password_ = false, token_ = false;  // what the packet may still turn out to be
  uint8_t key_[3] = {};  // the first bytes of the key of the configuration line
  uint32_t key_len_ = 0;
  uint32_t blanks_ = 0;  // blanks after the key so far, part of it only if more follows
  bool in_value_ = false, secret_ = false;
  bool range_ = false;  // a ":" in the key: a range line
};

// A trace line of packet bytes: time stamp, label, the bytes escaped and masked.
inline void trace_bytes(out::Trace kind, const char* label, const uint8_t* bytes, uint64_t count) {
  out::trace(kind, [&] { return label + escape_bytes(bytes, count); });
}

}  // namespace quorvane
