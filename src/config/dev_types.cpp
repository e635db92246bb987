// The two lookups of the device type table (config/dev_types.h).
#include "config/dev_types.h"

namespace quorvane {

std::string get_from_vc(const std::string& type) {
  for (const auto& row : g_K_Image_Device)
    if (type == row.type) return row.name;
  return {};
}

std::string get_from_stamp(int64_t signature) {
  if (signature == 0) return {};
  for (const auto& row : g_K_Image_Device)
    if (row.signature == signature) return row.name;
  return {};
}

}  // namespace quorvane
