// The device type table, and its two lookups (config/dev_types.cpp).
#pragma once
#include <cstdint>
#include <string>

namespace quorvane {

struct K_Image_Device {
  const char* type;   // device type number in decimal
  const char* name;   // model name
  int64_t signature;  // structure signature of the model's configuration, 0 for none
};

// Model names are the keys of the device templates (devs/<NAME>.ini) and of per-model rules,
// so they must keep these properties (checked by the device type tests):
//  - upper case letters, digits and "_";
//  - types 0/2, 1/4, 49/50 and 160..166/167..173 share one name each, every other row has
//    a name of its own (105 names);
//  - the names of types 84..92 and 95 get the 5.1 line resistance, so no other name equals them;
//  - bytes 2..4 of a name select the password defaults of an imported configuration:
//      "AXP"  types 128 and 129 (no defaults);
//      "RNL"  types 100..108, 110..117, 176..182 ("!!" only);
//      "RNW"  types 120..127, 183..186 ("!!" only);
//    no other name (the extra 128-line models included) carries one of these groups there.
// One type per line, so a row is found by its number and a change is one line; the compiler
// counts the rows, so a removed one leaves no empty row behind.
// clang-format off
inline constexpr K_Image_Device g_K_Image_Device[] = {
    {"0", "CT_4", 0x31104},
    {"1", "CT_4M", 0x11104},
    {"2", "CT_4", 0x31104},
    {"3", "CT_8", 0x71104},
    {"4", "CT_4M", 0x11104},
    {"5", "CT_4E", 0x31104},
    {"6", "CT_6", 0x21104},
    {"7", "CT_6R", 0},
    {"8", "CT_16", 0x471104},
    {"9", "CT_12", 0x431104},
    {"10", "CT_2", 0x10404},
    {"11", "CT_2M", 0x11404},
    {"12", "CT_2R", 0},
    {"13", "CT_3", 0},
    {"14", "CT_3M", 0},
    {"15", "CT_6M", 0},
    {"16", "CT_8M", 0},
    {"19", "CT_8R", 0},
    {"26", "CT_16M", 0},
    {"20", "CT_12M", 0},
    {"17", "CT_12R", 0},
    {"21", "CT_16R", 0},
    {"25", "CT_24", 0},
    {"27", "CT_24M", 0},
    {"28", "CT_24R", 0},
    {"18", "CT_32", 0},
    {"22", "CT_32M", 0},
    {"23", "CT_32R", 0},
    {"29", "CT_48", 0},
    {"40", "VL_1", 0},
    {"49", "VL_2", 0},
    {"50", "VL_2", 0},
    {"51", "VL_3", 0},
    {"53", "VL_4", 0},
    {"54", "VL_5", 0},
    {"55", "VL_6", 0},
    {"56", "VL_7", 0},
    {"57", "VL_8", 0},
    {"58", "VL_9", 0},
    {"70", "MX_10", 0},
    {"71", "MX_20", 0},
    {"74", "MX_30", 0},
    {"75", "MX_40", 0},
    {"84", "FZ_100", 0x31404},
    {"85", "FZ_101", 0x31408},
    {"86", "FZ_102", 0x31410},
    {"87", "FZ_103", 0x31404},
    {"88", "FZ_104", 0x31408},
    {"89", "FZ_105", 0x31410},
    {"90", "FZ_106", 0x31404},
    {"91", "FZ_107", 0x31408},
    {"92", "FZ_108", 0x31410},
    {"93", "FZ_109", 0x31404},
    {"94", "FZ_110", 0x31408},
    {"95", "FZ_111", 0x31410},
    {"100", "LRNL_01", 0},
    {"101", "LRNL_02", 0},
    {"102", "LRNL_03", 0},
    {"103", "LRNL_04", 0},
    {"104", "LRNL_05", 0},
    {"105", "LRNL_06", 0},
    {"106", "LRNL_07", 0},
    {"107", "LRNL_08", 0},
    {"108", "LRNL_09", 0},
    {"176", "LRNL_10", 0},
    {"177", "LRNL_11", 0},
    {"178", "LRNL_12", 0},
    {"110", "LRNL_20", 0},
    {"111", "LRNL_21", 0},
    {"112", "LRNL_22", 0},
    {"113", "LRNL_23", 0},
    {"114", "LRNL_24", 0},
    {"115", "LRNL_25", 0},
    {"116", "LRNL_26", 0},
    {"117", "LRNL_27", 0},
    {"179", "LRNL_30", 0},
    {"180", "LRNL_31", 0},
    {"181", "LRNL_32", 0},
    {"182", "LRNL_33", 0},
    {"120", "LRNW_01", 0},
    {"121", "LRNW_02", 0},
    {"122", "LRNW_03", 0},
    {"123", "LRNW_04", 0},
    {"124", "LRNW_05", 0},
    {"125", "LRNW_06", 0},
    {"126", "LRNW_07", 0},
    {"127", "LRNW_08", 0},
    {"183", "LRNW_10", 0},
    {"184", "LRNW_11", 0},
    {"185", "LRNW_12", 0},
    {"186", "LRNW_13", 0},
    {"128", "KAXP_1", 0},
    {"129", "KAXP_2", 0},
    {"140", "HD_10", 0},
    {"141", "HD_11", 0},
    {"142", "HD_12", 0},
    {"145", "HD_15", 0},
    {"146", "HD_16", 0},
    {"147", "HD_17", 0},
    {"148", "HD_18", 0},
    {"149", "HD_19", 0},
    {"160", "GS_1", 0},
    {"161", "GS_2", 0},
    {"162", "GS_3", 0},
    {"163", "GS_4", 0},
    {"164", "GS_5", 0},
    {"165", "GS_6", 0},
    {"166", "GS_7", 0},
    {"167", "GS_1", 0},
    {"168", "GS_2", 0},
    {"169", "GS_3", 0},
    {"170", "GS_4", 0},
    {"171", "GS_5", 0},
    {"172", "GS_6", 0},
    {"173", "GS_7", 0},
};
// clang-format on

// Models outside the table whose 128 lines get the model's default resistance: panels with 128
// lines that report themselves under a name of their own.
inline constexpr const char* g_lm128_models[] = {"RXL_128", "RXL_256", "RXL_512"};

std::string get_from_vc(const std::string& type);
std::string get_from_stamp(int64_t signature);

}  // namespace quorvane
