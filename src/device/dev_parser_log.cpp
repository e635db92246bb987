// STUB
#include "device/dev_parser.h"
int64_t DevParser::parse_log(const std::vector<uint8_t>&, size_t) { return 1; }
void DevParser::dev_log_to_json(std::string&, int32_t, int32_t) {}
void DevParser::dev_log_to_file(std::string&) {}
