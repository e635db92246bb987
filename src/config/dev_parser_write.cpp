// STUB
#include "device/dev_parser.h"
void DevParser::cfg_to_dev() {}
