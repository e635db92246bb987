// STUB
#include "device/types.h"
const K_Image_Device g_K_Image_Device[kDeviceTypes] = {};
// Entries must be upper case: init compares them with an upper-cased name.
const char* const g_lm128_models[3] = {"", "", ""};
std::string get_from_vc(const std::string&) { return {}; }
std::string get_from_stamp(int64_t) { return {}; }
