// STUB
#include "device/dev_parser.h"
void TMT::clear() {}
DevParser::DevParser() {}
void DevParser::clear() {}
void DevParser::clear2() {}
void DevParser::clear_logs() {}
void DevParser::set_status(int32_t c) { device_status.status = c; }
void DevParser::set_status_10() {}
