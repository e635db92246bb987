// Where configuration text and JSON keep their secrets.
#include "config/cfg_mask.h"

#include <string>

#include "config/cfg_json_doc.h"
#include "config/cfg_keys.h"
#include "link/pk7_mask.h"
#include "util/utils.h"

namespace quorvane {

namespace {

bool secret_key(std::string key) {
  if (key.starts_with("\xEF\xBB\xBF")) key.erase(0, 3);
  return is_secret_key(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

void strings_in(const JsonNode& n, std::vector<MaskSpan>& out) {
  if (n.kind == JsonNode::Kind::string) out.push_back({n.begin, n.end});
  for (const auto& m : n.members) strings_in(m, out);
  for (const auto& e : n.elems) strings_in(e, out);
}

void items_in(std::string_view text, const JsonNode& n, std::vector<MaskSpan>& out) {
  if (n.kind == JsonNode::Kind::object) {
    const CfgJsonItem item = cfg_json_item(n);
    // Every "key" counts, whichever one a reader would take; a cut item may still get one.
    bool secret = !n.whole;
    for (const JsonNode& v : n.members)
      if (v.name == "key" && v.kind == JsonNode::Kind::string) {
        secret |= secret_key(
            cfg_key_text(json_unescape_full(std::string(text.substr(v.begin, v.end - v.begin)))));
      }
    if (item.subvalues && secret) strings_in(*item.subvalues, out);
  }
  for (const auto& m : n.members) items_in(text, m, out);
  for (const auto& e : n.elems) items_in(text, e, out);
}

void line_secret(std::string_view text, size_t begin, size_t end, std::vector<MaskSpan>& out) {
  std::string key;
  size_t dash = 0;
  if (cfg_line_key(text.substr(begin, end - begin), key, dash) && secret_key(key))
    out.push_back({begin + dash + 1, end});
}

}  // namespace

void cfg_json_secrets(std::string_view text, std::vector<MaskSpan>& out) {
  // Each attempt ends past its start, so the scan stays linear in the text.
  for (size_t at = text.find_first_of("{["); at != std::string_view::npos;) {
    const JsonParse doc = parse_json(text, at);
    items_in(text, doc.root, out);
    at = text.find_first_of("{[", std::max(doc.stop, at + 1));
  }
}

void cfg_line_secrets(std::string_view text, std::vector<MaskSpan>& out) {
  for (const CfgFileLine& l : cfg_file_lines(text)) {
    line_secret(text, l.begin, l.end, out);
    for (size_t from = l.begin; from < l.end;) {
      size_t cr = text.find('\r', from);
      if (cr == std::string_view::npos || cr > l.end) cr = l.end;
      if (from != l.begin || cr != l.end) line_secret(text, from, cr, out);
      from = cr + 1;
    }
  }
}

}  // namespace quorvane
