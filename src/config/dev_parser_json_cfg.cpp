// STUB
#include "device/dev_parser.h"
// Nothing is read from the string and no setting changes.
void DevParser::json_to_cfg(const std::string&) {}
