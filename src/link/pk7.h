// PK7 packet framing and the command catalogue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace quorvane {

using Packet = std::vector<uint8_t>;

inline constexpr size_t kMaxBody = 512;
inline constexpr size_t kMaxPayload = kMaxBody - 5;

bool form_pk7_packet_txt(char type, const uint8_t* data, uint64_t n, Packet& out);
bool form_pk7_packet_binary(char type, const uint8_t* data, uint64_t n, Packet& out);
void byte_stuffing(std::list<uint8_t>& bytes);

// ---- Incoming packets. The line cuts them anywhere, so the state lives from one read to the next.
// The length field has three digits, so a longer body can only be line noise.
inline constexpr size_t kMaxRxBody = 1000;
struct Pk7Rx {
  Packet current_packet;     // the body begun and not yet ended
  bool form_enable = false;  // a start byte came and the body has not ended
  bool next_inv = false;     // the next byte was escaped (0x7D); start and end bytes keep it
  void reset() { *this = Pk7Rx(); }
};
// What a read held, in the order of its bytes.
struct Pk7Frame {
  enum Kind : uint8_t {
    body,      // a whole body, start and end bytes gone, escapes undone
    lost,      // a body cut by a start byte, or longer than any valid one
    no_start,  // an end byte without a body before it; the panel still wants its receipt
  } kind;
  Packet bytes;  // the body, for `body`
};
// Appends to `out` what `bytes` complete, carrying the unfinished body over in `rx`.
void pk7_deframe(Pk7Rx& rx, const uint8_t* bytes, size_t n, std::vector<Pk7Frame>& out);

// Fixed packets, each a complete packet ending in 0x7F. "?" are placeholders.
struct Pk7Template {
  const uint8_t* bytes;
  size_t size;
};
extern const Pk7Template acknowledge_OK, acknowledge_AN1, acknowledge_AN2, acknowledge_AN5;
extern const Pk7Template cmd_sf, cmd_cf11, cmd_ec, cmd_pl, cmd_ls, cmd_dl, cmd_mh, cmd_re, cmd_fr,
    cmd_ul_1, cmd_ul_2, cmd_ad, cmd_ep, cmd_er, cmd_efx, cmd_efxx, cmd_eax, cmd_eaxx, xxpgN_1,
    xxpgNN_1, xxpg1_0, kkN_1, kkN_0, ss1_x, ss2_x, kt_N;

// A copy of the template with its "?" filled from `value`, first character first.
Packet fill_template(const Pk7Template& t, const char* value = "");

}  // namespace quorvane
