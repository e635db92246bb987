// Configuration text and JSON as traces show them: the values of password-class settings as "***".
#pragma once
#include <string>

namespace quorvane {

// Items of the configuration JSON, {"key":"ks1","subvalues":[{"value":"...","index":1},...]},
// with or without blanks between the tokens: every value of a password-class item.
void mask_cfg_json(std::string& text);
// Configuration text lines (file downloads and uploads): key + "-" + value.
void mask_cfg_lines(std::string& text);

}  // namespace quorvane
