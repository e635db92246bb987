// STUB
#include "http/http_parser.h"
void parse_get_query(const std::string&, std::ostringstream&) {}
