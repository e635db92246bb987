// STUB
#include "device/dev_parser.h"
// Returns 0 for whatever input; neither argument is read.
long DevParser::parse_cfg(const std::vector<uint8_t>&, size_t) { return 0; }
void DevParser::parse_cfg_str(const std::string&) {}
std::string DevParser::sort_fit(const std::string& k) { return k; }
