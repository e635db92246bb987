// PK7 packet framing and the command catalogue.
#include "link/pk7.h"

#include <cstdio>

namespace quorvane {

// A string literal keeps the bytes readable; its terminating zero is not part of the packet.
#define PK7_TEMPLATE(name, text)                     \
  static const uint8_t name##_bytes[] = text "\x7F"; \
  const Pk7Template name { name##_bytes, sizeof(name##_bytes) - 1 }

PK7_TEMPLATE(acknowledge_OK, "~0005A");
PK7_TEMPLATE(acknowledge_AN1, "~0007AN1");
PK7_TEMPLATE(acknowledge_AN2, "~0007AN2");
PK7_TEMPLATE(acknowledge_AN5, "~0007AN5");

PK7_TEMPLATE(cmd_sf, "~0007FSF");
PK7_TEMPLATE(cmd_cf11, "~0010FCF-11");
PK7_TEMPLATE(cmd_ec, "~0007FEC");
PK7_TEMPLATE(cmd_pl, "~0007FPL");
PK7_TEMPLATE(cmd_ls, "~0007FLS");
PK7_TEMPLATE(cmd_dl, "~0007FDL");
PK7_TEMPLATE(cmd_mh, "~0007FMH");
PK7_TEMPLATE(cmd_re, "~0007FRE");
PK7_TEMPLATE(cmd_fr, "~0007FFR");
PK7_TEMPLATE(cmd_ul_1, "~0009FUL-1");
PK7_TEMPLATE(cmd_ul_2, "~0009FUL-2");
PK7_TEMPLATE(cmd_ad, "~0007FAD");
PK7_TEMPLATE(cmd_ep, "~0009FEP-?");
PK7_TEMPLATE(cmd_er, "~0007FER");
PK7_TEMPLATE(cmd_efx, "~0008FEF?");
PK7_TEMPLATE(cmd_efxx, "~0009FEF??");
PK7_TEMPLATE(cmd_eax, "~0008FEA?");
PK7_TEMPLATE(cmd_eaxx, "~0009FEA??");
PK7_TEMPLATE(xxpgN_1, "~0012FXXPG?-1");
PK7_TEMPLATE(xxpgNN_1,
             "~0013FXXPG?"
             "?-1");  // split: "??-" would read as a trigraph
PK7_TEMPLATE(xxpg1_0, "~0012FXXPG1-0");
PK7_TEMPLATE(kkN_1, "~0010FKK?-1");
PK7_TEMPLATE(kkN_0, "~0010FKK?-0");
PK7_TEMPLATE(ss1_x, "~0010FSS1-?");
PK7_TEMPLATE(ss2_x, "~0010FSS2-?");
PK7_TEMPLATE(kt_N, "~0009FKT-?");

#undef PK7_TEMPLATE

static bool start_packet(char type, uint64_t n, Packet& out) {
  if (n + 5 > kMaxBody) return false;
  char digits[8];
  std::snprintf(digits, sizeof(digits), "%03d", static_cast<int>(n + 5));
  out.clear();
  out.push_back(0x7E);
  out.push_back('0');
  out.insert(out.end(), digits, digits + 3);
  out.push_back(static_cast<uint8_t>(type));
  return true;
}

bool form_pk7_packet_txt(char type, const uint8_t* data, uint64_t n, Packet& out) {
  if (!start_packet(type, n, out)) return false;
  if (n) out.insert(out.end(), data, data + n);
  out.push_back(0x7F);
  return true;
}

bool form_pk7_packet_binary(char type, const uint8_t* data, uint64_t n, Packet& out) {
  if (!start_packet(type, n, out)) return false;
  std::list<uint8_t> payload;
  if (n) payload.assign(data, data + n);
  byte_stuffing(payload);
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(0x7F);
  return true;
}

void byte_stuffing(std::list<uint8_t>& bytes) {
  for (auto it = bytes.begin(); it != bytes.end(); ++it) {
    if (*it >= 0x7D && *it <= 0x7F) {
      *it ^= 0x40;
      bytes.insert(it, 0x7D);
    }
  }
}

// A value shorter than the placeholders leaves the remaining "?" in place: the packet keeps its
// declared length and the panel refuses the odd parameter itself. Extra characters are ignored.
Packet fill_template(const Pk7Template& t, const char* value) {
  Packet p(t.bytes, t.bytes + t.size);
  const char* v = value ? value : "";
  for (auto& b : p) {
    if (b != '?') continue;
    if (*v == '\0') break;
    b = static_cast<uint8_t>(*v++);
  }
  return p;
}

void pk7_deframe(Pk7Rx& rx, const uint8_t* bytes, size_t n, std::vector<Pk7Frame>& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c == 0x7E) {
      if (!rx.current_packet.empty()) {
        rx.current_packet.clear();
        out.push_back({Pk7Frame::lost, {}});
      }
      // A start byte begins a clean packet: an escape left over from noise would change its
      // first byte.
      rx.next_inv = false;
      rx.form_enable = true;
    } else if (c == 0x7F) {
      if (rx.current_packet.empty()) {
        out.push_back({Pk7Frame::no_start, {}});
      } else {
        out.push_back({Pk7Frame::body, rx.current_packet});
        rx.current_packet.clear();
      }
      rx.form_enable = false;
    } else if (c == 0x7D) {
      rx.next_inv = true;
    } else if (rx.form_enable) {
      if (rx.current_packet.size() >= kMaxRxBody) {
        // A line that never sends the end byte must not eat memory.
        rx.current_packet.clear();
        rx.form_enable = false;
        out.push_back({Pk7Frame::lost, {}});
        continue;
      }
      rx.current_packet.push_back(rx.next_inv ? uint8_t(c ^ 0x40) : c);
      rx.next_inv = false;
    }
  }
}

}  // namespace quorvane
