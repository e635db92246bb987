// The device templates there are: one CONFIG.INI per model below devs/.
#pragma once
#include <string>
#include <vector>

namespace quorvane {

// Model names that the template command can load from `dir`, sorted: non-empty regular
// files "<MODEL>.ini" whose name has no lower-case letter (the command asks in upper case).
std::vector<std::string> template_models(const std::string& dir = "devs");

// {"result":{"models":["CT_12",..]}}
std::string templates_to_json(const std::vector<std::string>& models);

}  // namespace quorvane
