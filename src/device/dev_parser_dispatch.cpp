// STUB
#include "device/dev_parser.h"
int DevParser::parse_all() { return 0; }
int DevParser::parse_packet(const std::vector<uint8_t>&) { return 0; }
