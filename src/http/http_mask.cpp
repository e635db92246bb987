#include "http/http_mask.h"

#include "config/cfg_mask.h"

namespace quorvane {

std::string mask_http_secret(const std::string& text) {
  static const std::string key = "&pass=";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t k = text.find(key, pos);
    if (k == std::string::npos) break;
    out.append(text, pos, k + key.size() - pos);
    // A value in a request target cannot hold a blank or a line end: the request goes on there.
    size_t stop = text.find_first_of("& \r\n", k + key.size());
    pos = stop == std::string::npos ? text.size() : stop;
  }
  out.append(text, pos, std::string::npos);
  mask_cfg_json(out);
  mask_cfg_lines(out);
  return out;
}

std::string masked_tail(const std::string& body, size_t first) {
  const std::string whole = mask_http_secret(body);
  const std::string head = mask_http_secret(body.substr(0, first));
  if (whole.compare(0, head.size(), head) == 0) return whole.substr(head.size());
  return whole;
}

}  // namespace quorvane
