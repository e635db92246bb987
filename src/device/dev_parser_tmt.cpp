// STUB
#include "device/dev_parser.h"
int64_t DevParser::parse_tmt(const std::vector<uint8_t>&, size_t) { return 0; }
void DevParser::tmt_to_status_dev() {}
void DevParser::init(std::string) {}
std::string DevParser::set_sens_resistance(const std::string&) { return "3.0"; }
void StatusDevice::get_ports() {}
