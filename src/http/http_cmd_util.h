// Helpers shared by the command queries.
#pragma once
#include <sstream>
#include <string>

#include "http/http_parser.h"

namespace quorvane {

// The value after the last occurrence of `key`, up to the end of the target; false when absent.
inline bool cmd_param(const std::string& target, const char* key, std::string& value) {
  const std::string k(key);
  size_t at = target.rfind(k);
  if (at == std::string::npos) return false;
  value = target.substr(at + k.size());
  return true;
}

inline void answer_json(std::ostringstream& s, const char* body) { set_response_json(s, body); }

inline void answer_error_descr(std::ostringstream& s, const char* descr) {
  std::string out;
  set_error_and_descr(out, descr);
  set_response_json(s, out);
}

}  // namespace quorvane
