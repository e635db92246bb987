// STUB
#include "http/http_parser.h"
void parse_cmd_query(int32_t, const std::string&, std::ostringstream&) {}
