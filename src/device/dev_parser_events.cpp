// STUB
#include "device/dev_parser.h"
void DevParser::get_list_dev_events(const std::vector<uint8_t>&) {}
void DevParser::dev_events_to_json(std::string&) {}
void DevParser::dev_events_to_file(std::string&) {}
std::string DevParser::get_event_descr_utf8(const char*) { return {}; }
