// What packet traces show of the bytes, and what they hide.
#include "link/pk7_mask.h"

#include <algorithm>
#include <cstdio>

#include "util/text.h"

namespace quorvane {

bool is_secret_key(const uint8_t* k, uint64_t n) {
  if (n == 2 && k[0] == '!' && k[1] == '!') return true;
  if (n < 3 || lower_ascii(char(k[0])) != 'k' || lower_ascii(char(k[1])) != 's') return false;
  if (k[2] >= '1' && k[2] <= '3') return true;
  // A range line ("ks0:3-...") gives the value to every key of its range.
  for (uint64_t i = 2; i < n; ++i)
    if (k[i] == ':') return true;
  return false;
}

static void put_escaped(uint8_t c, std::string& out) {
  if (c == 0x7E)
    out += "<START>";
  else if (c == 0x7F)
    out += "<END>";
  else if (c >= 0x20 && c < 0x7E)
    out += char(c);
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
std::string TraceMasker::escape(const uint8_t* bytes, uint64_t count, uint64_t limit) {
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
void TraceMasker::begin_loose(const uint8_t* b, uint64_t n) {
  uint64_t run = 0;
  while (run < n && run < 5 && b[run] != 0x7E && b[run] != 0x7F) ++run;
  if (run == 5 && b[0] == '0') {
    at_ = At::header;
    header_len_ = 0;
    return;
  }
  start_payload(true, false, false);
}

void TraceMasker::take_header_byte(uint8_t c) {
  header_[header_len_++] = c;
  if (header_len_ < 5) return;
  const bool valid = header_[0] == '0';
  start_payload(valid && header_[4] == 'F', valid, valid && header_[4] == 'B');
}

void TraceMasker::start_payload(bool cfg, bool password, bool token) {
  at_ = At::payload;
  pay_ = 0;
  cfg_ = cfg;
  password_ = password;
  token_ = token;
  key_len_ = blanks_ = 0;
  in_value_ = secret_ = range_ = false;
}

// True when the byte may be shown; moves to the hidden state after the last visible byte of a
// password packet or token.
bool TraceMasker::take_payload_byte(uint8_t c) {
  const uint64_t at = pay_++;
  if (password_ && at < 3) {
    password_ = c == "PS-"[at];
    if (password_ && at == 2) at_ = At::hidden;
  }
  if (token_ && at == 0) token_ = (c & 0x7F) == 2;
  if (token_ && at == 1) at_ = At::hidden;
  if (!cfg_ || at_ == At::hidden) return true;
  // The record ends a line only at "\n"; a lone "\r" is dropped from key and value.
  if (c == '\n') {
    key_len_ = blanks_ = 0;
    in_value_ = secret_ = range_ = false;
    return true;
  }
  if (in_value_) return !secret_ || c == '\r';
  if (c == '-') {
    in_value_ = true;
    // Only the first bytes of the key are kept; a colon further on is range_.
    secret_ = is_secret_key(key_, std::min<uint64_t>(key_len_, sizeof key_)) ||
              (range_ && key_len_ >= 3 && lower_ascii(char(key_[0])) == 'k' &&
               lower_ascii(char(key_[1])) == 's');
    return true;
  }
  // Keys compare without zero bytes, "\r" and the blanks around them.
  if (c == '\0' || c == '\r') return true;
  if (c == ' ' || c == '\t') {
    if (key_len_ != 0 && blanks_ < UINT32_MAX) ++blanks_;
    return true;
  }
  for (uint32_t i = key_len_; i < sizeof key_ && i < key_len_ + uint64_t(blanks_); ++i)
    key_[i] = ' ';
  key_len_ = uint32_t(std::min<uint64_t>(UINT32_MAX, uint64_t(key_len_) + blanks_));
  blanks_ = 0;
  add_key_byte(c);
  return true;
}

void TraceMasker::add_key_byte(uint8_t c) {
  if (c == ':' && key_len_ >= 2) range_ = true;
  if (key_len_ < sizeof key_) key_[key_len_] = c;
  if (key_len_ < UINT32_MAX) ++key_len_;
}

std::string escape_bytes(const uint8_t* bytes, uint64_t count, uint64_t limit) {
  return TraceMasker().escape(bytes, count, limit);
}

}  // namespace quorvane
