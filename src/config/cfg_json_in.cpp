// Edited settings from the interface back into the store.
#include <cstdlib>

#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Text between the first `open` and the first (or last) `close` after it.
bool between(const std::string& s, const std::string& open, const std::string& close, bool last,
             std::string& out) {
  size_t a = s.find(open);
  if (a == std::string::npos) return false;
  a += open.size();
  // Searching from the end keeps a value whole when it contains the closing text itself; the check
  // below then refuses a `close` that lies before the opening text ends.
  size_t b = last ? s.rfind(close) : s.find(close, a);
  if (b == std::string::npos || b < a) return false;
  out = s.substr(a, b - a);
  return true;
}

// Windows-1251 form of a text from the browser; what the code page lacks becomes "?", noted.
std::string to_panel_text(const std::string& utf8, const std::string& what) {
  bool ok = true;
  std::string cp = utf8_to_cp1251(utf8, &ok);
  if (!ok)
    out::notice("json to cfg: " + what + ": a character without a Windows-1251 form became ?");
  return cp.empty() ? utf8 : cp;
}

}  // namespace

std::vector<std::string> json_cfg_items(const std::string& text) {
  static const std::string kConfig = "{\"config\":[";
  std::vector<std::string> items;
  // Takes the last configuration list in the text. The brackets that close the document after it
  // add no item, as split_curly_brackets hands over only groups that were closed.
  size_t at = text.rfind(kConfig);
  if (at != std::string::npos) split_curly_brackets(text.substr(at + kConfig.size()), items);
  return items;
}

// A malformed item ends the loop, but the items before it are already stored and queued.
void CfgRecord::json_to_cfg(const std::vector<std::string>& items) {
  for (const auto& item : items) {
    std::string key, subtext;
    if (!between(item, "\"key\":\"", "\",\"subvalues\":", false, key)) break;
    // The last "]" is taken so that one inside a value does not cut the list short.
    if (!between(item, "\"subvalues\":[", "]", true, subtext)) break;
    const std::string utf8_key = json_unescape_full(key);
    key = to_panel_text(utf8_key, "key " + utf8_key);

    std::vector<std::string> pieces, subs;
    split_curly_brackets(subtext, pieces);
    for (const auto& piece : pieces) {
      std::string sub;
      if (between(piece, "\"value\":\"", "\",\"index\":", true, sub))
        subs.push_back(json_unescape_full(sub));
      static const std::string kIndex = "\"index\":";
      size_t ix = piece.find(kIndex);
      // Indexes count from 1, so each should equal the number of subvalues gathered so far. A
      // mismatch is only noted; the order in the list decides.
      if (ix != std::string::npos &&
          std::strtol(piece.c_str() + ix + kIndex.size(), nullptr, 10) != long(subs.size()))
        out::notice("json to cfg: wrong index");
    }
    // cfg_join must not be given an empty list.
    if (subs.empty()) continue;

    // Joined first, converted after: for key ua12 the subvalues "3", "1234", "5" become "*1234.5",
    // and the whole is then turned into panel text.
    std::string value = to_panel_text(cfg_join(key, subs), "value of " + utf8_key);
    cfg_map[sort_fit(key)] = {key, value};
    cfg_writes[key] = value;
  }
}

}  // namespace quorvane
