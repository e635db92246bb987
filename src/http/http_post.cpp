// STUB
#include "http/http_parser.h"
std::vector<uint8_t> cry_file_content;
void parse_post_query(parsing_result&) {}
void str_to_bin(const std::string&, std::vector<uint8_t>&) {}
