// STUB
#include "device/dev_parser.h"
bool DevParser::firmware_to_dev(int32_t, const std::vector<uint8_t>&) { return false; }
