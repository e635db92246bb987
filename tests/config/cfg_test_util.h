// Small helpers shared by the configuration tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/dev_parser.h"

namespace quorvane {

// A CFG packet body: header "0nnnF" and the payload.
inline std::vector<uint8_t> cfg_body(const std::string& payload) {
  std::string len = std::to_string(payload.size() + 5);
  std::string body = "0" + std::string(3 - len.size(), '0') + len + "F" + payload;
  return {body.begin(), body.end()};
}

// key -> value of the store, for comparing whole stores.
inline std::map<std::string, std::string> store_of(const DevParser& p) {
  std::map<std::string, std::string> m;
  for (const auto& [sk, e] : p.cfg_map) m[e.first] = e.second;
  return m;
}

}  // namespace quorvane
