// STUB
#include "device/dev_parser.h"
void DevParser::cfg_to_file(std::string&, bool) {}
void DevParser::file_to_cfg(const std::string&, bool) {}
bool DevParser::reconstruct_td() { return false; }
