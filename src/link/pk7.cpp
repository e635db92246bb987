// STUB
#include "link/pk7.h"
static const uint8_t kNone[] = {0x7F};
const Pk7Template acknowledge_OK{kNone, 1}, acknowledge_AN1{kNone, 1}, acknowledge_AN2{kNone, 1},
    acknowledge_AN5{kNone, 1};
const Pk7Template cmd_sf{kNone, 1}, cmd_cf11{kNone, 1}, cmd_ec{kNone, 1}, cmd_pl{kNone, 1},
    cmd_ls{kNone, 1}, cmd_dl{kNone, 1}, cmd_mh{kNone, 1}, cmd_re{kNone, 1}, cmd_fr{kNone, 1},
    cmd_ul_1{kNone, 1}, cmd_ul_2{kNone, 1}, cmd_ad{kNone, 1}, cmd_ep{kNone, 1}, cmd_er{kNone, 1},
    cmd_efx{kNone, 1}, cmd_efxx{kNone, 1}, cmd_eax{kNone, 1}, cmd_eaxx{kNone, 1},
    xxpgN_1{kNone, 1}, xxpgNN_1{kNone, 1}, xxpg1_0{kNone, 1}, kkN_1{kNone, 1}, kkN_0{kNone, 1},
    ss1_x{kNone, 1}, ss2_x{kNone, 1}, kt_N{kNone, 1};
bool form_pk7_packet_txt(char, const uint8_t*, uint64_t, Packet&) { return false; }
bool form_pk7_packet_binary(char, const uint8_t*, uint64_t, Packet&) { return false; }
void byte_stuffing(std::list<uint8_t>&) {}
Packet fill_template(const Pk7Template& t, const char*) { return Packet(t.bytes, t.bytes + t.size); }
