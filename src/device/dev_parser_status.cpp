// STUB
#include "device/dev_parser.h"
void DevParser::status_to_json(std::string&) {}
void DevParser::par2json(const char*, const std::string&, std::string&) {}
