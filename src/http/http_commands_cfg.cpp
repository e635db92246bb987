// STUB
#include "http/http_parser.h"
bool parse_cfg_cmd_query(int32_t, const std::string&, std::ostringstream&) { return false; }
