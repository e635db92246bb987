// Where configuration text and JSON keep their secrets.
#include "config/cfg_mask.h"

#include <utility>
#include <vector>

#include "link/pk7_mask.h"
#include "util/utils.h"

namespace quorvane {

static bool is_secret_key(const std::string& t, size_t from, size_t to) {
  return is_secret_key(reinterpret_cast<const uint8_t*>(t.data()) + from, to - from);
}

static bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name `"name"` at `at`, then blanks, a colon, blanks and the opening quote of a string;
// returns the place after that quote, or npos.
static size_t json_string_member(const std::string& t, size_t at, const std::string& name) {
  size_t p = at + name.size();
  while (p < t.size() && json_blank(t[p])) ++p;
  if (p >= t.size() || t[p] != ':') return std::string::npos;
  ++p;
  while (p < t.size() && json_blank(t[p])) ++p;
  return p < t.size() && t[p] == '"' ? p + 1 : std::string::npos;
}

// The next `"name": "` at or after `from`, whatever the blanks; sets `inside` to the place after
// the opening quote of its string.
static size_t find_json_member(const std::string& t, size_t from, const std::string& name,
                               size_t& inside) {
  for (size_t at = t.find(name, from); at != std::string::npos; at = t.find(name, at + 1)) {
    inside = json_string_member(t, at, name);
    if (inside != std::string::npos) return at;
  }
  return std::string::npos;
}

void mask_cfg_json(std::string& t) {
  static const std::string kKey = "\"key\"", kVal = "\"value\"", kIdx = "\"index\"";
  std::vector<std::pair<size_t, size_t>> hide;
  size_t ks = 0;
  for (size_t key = find_json_member(t, 0, kKey, ks); key != std::string::npos;) {
    const size_t ke = t.find('"', ks);
    if (ke == std::string::npos) break;
    size_t next_ks = 0;
    const size_t next = find_json_member(t, ke, kKey, next_ks);
    const size_t item_end = next == std::string::npos ? t.size() : next;
    size_t vs = 0;
    // The key as the reader of uploads takes it, escapes undone ("\u006bs1" is ks1).
    const std::string key_text = json_unescape_full(t.substr(ks, ke - ks));
    const bool secret =
        is_secret_key(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size());
    for (size_t v = secret ? find_json_member(t, ke, kVal, vs) : std::string::npos; v < item_end;
         v = find_json_member(t, vs, kVal, vs)) {
      // The value ends at the quote before the index that follows it (the reader of uploads
      // takes everything up to there); without an index it runs to the next item.
      size_t ve = item_end;
      const size_t idx = t.find(kIdx, vs);
      if (idx < item_end) {
        ve = idx;
        while (ve > vs && (json_blank(t[ve - 1]) || t[ve - 1] == ',')) --ve;
        if (ve > vs && t[ve - 1] == '"')
          --ve;
        else
          ve = idx;
      }
      hide.emplace_back(vs, ve);
      vs = ve;
    }
    key = next;
    ks = next_ks;
  }
  if (hide.empty()) return;
  std::string out;
  size_t from = 0;
  for (const auto& [a, b] : hide) {
    out.append(t, from, a - from);
    out += "***";
    from = b;
  }
  out.append(t, from, std::string::npos);
  t = std::move(out);
}

void mask_cfg_lines(std::string& t) {
  size_t line = 0;
  while (line < t.size()) {
    size_t eol = t.find('\n', line);
    if (eol == std::string::npos) eol = t.size();
    size_t end = (eol > line && t[eol - 1] == '\r') ? eol - 1 : eol;
    size_t dash = t.find('-', line);
    if (dash < end && is_secret_key(t, line, dash)) {
      t.replace(dash + 1, end - dash - 1, "***");
      eol = dash + 4 + (eol - end);
    }
    line = eol + 1;
  }
}

}  // namespace quorvane
