// STUB
#include "device/dev_parser.h"
void dev_record::get(const std::string&) {}
void DevParser::getdisk_to_json(std::string&) {}
