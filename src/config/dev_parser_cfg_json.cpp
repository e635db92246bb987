// STUB
#include "device/dev_parser.h"
// Appends nothing, so the caller's string keeps its content.
void DevParser::cfg_to_json(std::string&) {}
void DevParser::mask_to_json(const std::string&, std::string&) {}
void DevParser::update_cfg_to_json(std::string&) {}
