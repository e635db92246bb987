// The configuration as the JSON documents the interface reads.
#include "config/cfg_keys.h"
#include "config/cfg_record.h"

namespace quorvane {

void CfgRecord::mask_to_json(const std::string& mask, std::string& out) {
  out = "{\"result\":{\"config\":[ ";
  bool first = true;
  for (const auto& [sort_key, entry] : cfg_map) {
    // The mask is compared with the key as written, not the sort key: "ua1" finds ua1 and ua12.
    if (entry.first.find(mask) == std::string::npos) continue;
    if (!first) out += ',';
    first = false;
    key_to_js(out, entry);
  }
  out += "]}}";
}

void CfgRecord::update_cfg_to_json(std::string& out) {
  out = "{\"result\":[ ";
  bool first = true;
  for (const auto& key : cfg_upd_keys) {
    if (!first) out += ',';
    first = false;
    // Changed keys are kept as written, so they need sort_fit to reach the store; one no longer
    // there is reported with an empty value.
    auto it = cfg_map.find(sort_fit(key));
    key_to_js(out, {key, it == cfg_map.end() ? std::string() : it->second.second});
  }
  out += "]}";
  cfg_upd_keys.clear();
}

}  // namespace quorvane
