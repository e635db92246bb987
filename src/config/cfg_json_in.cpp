// Edited settings from the interface back into the store.
#include <cstdlib>

#include "config/cfg_json_doc.h"
#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Windows-1251 form of a text from the browser; what the code page lacks becomes "?", noted.
std::string to_panel_text(const std::string& utf8, const std::string& what) {
  bool ok = true;
  std::string cp = utf8_to_cp1251(utf8, &ok);
  if (!ok)
    out::notice("json to cfg: " + what + ": a character without a Windows-1251 form became ?");
  return cp.empty() ? utf8 : cp;
}

}  // namespace

std::optional<JsonParse> json_cfg_doc(const std::string& text) {
  JsonParse doc = parse_json(text);
  if (!doc.ok || doc.root.kind != JsonNode::Kind::object) return std::nullopt;
  return doc;
}

size_t CfgRecord::json_to_cfg(const std::string& text, const JsonParse& doc) {
  const JsonNode* list = nullptr;
  for (const JsonNode& v : doc.root.members)
    if (v.name == "config") list = v.kind == JsonNode::Kind::array ? &v : nullptr;
  if (!list) return 0;
  auto raw = [&text](const JsonNode& n) {
    return json_unescape_full(text.substr(n.begin, n.end - n.begin));
  };
  size_t taken = 0;
  for (const JsonNode& node : list->elems) {
    const CfgJsonItem item = cfg_json_item(node);
    if (!item.key || !item.subvalues) break;
    const std::string utf8_key = cfg_key_text(raw(*item.key));
    const std::string key = to_panel_text(utf8_key, "key " + utf8_key);

    std::vector<std::string> subs;
    for (const JsonNode& sub : item.subvalues->elems) {
      const JsonNode *value = nullptr, *index = nullptr;
      for (const JsonNode& v : sub.members) {
        if (v.name == "value") value = v.kind == JsonNode::Kind::string ? &v : nullptr;
        if (v.name == "index") index = v.kind == JsonNode::Kind::number ? &v : nullptr;
      }
      if (value) subs.push_back(raw(*value));
      if (index && std::strtol(text.c_str() + index->begin, nullptr, 10) != long(subs.size()))
        out::notice("json to cfg: wrong index");
    }
    if (subs.empty()) continue;

    std::string value = to_panel_text(cfg_join(key, subs), "value of " + utf8_key);
    cfg_map[sort_fit(key)] = {key, value};
    cfg_writes[key] = value;
    ++taken;
  }
  return taken;
}

}  // namespace quorvane
