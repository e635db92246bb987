// The device type table and its two lookups.
#pragma once
#include <cstdint>
#include <string>

namespace quorvane {

struct K_Image_Device {
  const char* type;   // device type number in decimal
  const char* name;   // model name
  int64_t signature;  // structure signature of the model's configuration, 0 for none
};

inline constexpr int kDeviceTypes = 115;
extern const K_Image_Device g_K_Image_Device[kDeviceTypes];
// Models outside the table whose 128 lines get the model's default resistance.
extern const char* const g_lm128_models[3];

std::string get_from_vc(const std::string& type);
std::string get_from_stamp(int64_t signature);

}  // namespace quorvane
