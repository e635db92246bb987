#include "config/cfg_keys.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config/cfg_json_doc.h"
#include "link/pk7.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Third byte a digit: the numbered settings (ua12, rl3, ...).
bool digit_key(std::string_view key) { return key.size() >= 3 && is_digit(key[2]); }

CfgFamily family_of(std::string_view key) {
  bool digit = digit_key(key);
  if (digit && contains(key, "ua")) return CfgFamily::ua;
  if (digit && contains(key, "rl")) return CfgFamily::rl;
  if (digit && contains(key, "ss")) return CfgFamily::ss;
  if (digit && contains(key, "sr")) return CfgFamily::text;
  if (key == "ws" || key == "wk" || key == "vantrel") return CfgFamily::text;
  if (digit && contains(key, "wa")) return CfgFamily::wa;
  if (key == "hs") return CfgFamily::hs;
  return CfgFamily::plain;
}

// A value of the form quote, name, quote, ...: `close` gets the place of the closing quote (the
// first quote not preceded by a backslash) or npos. False when the value has no such form.
bool quoted_name(std::string_view v, std::string_view& name, size_t& close) {
  name = {};
  close = std::string_view::npos;
  if (v.size() < 2 || v[0] != '"') return false;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == '"' && v[i - 1] != '\\') {
      close = i;
      break;
    }
  name = close == std::string_view::npos ? v.substr(1) : v.substr(1, close - 1);
  return true;
}

// Kind digit of a user code and its leading mark, the mark's index in kMarks + 2 being the kind.
constexpr const char* kMarks = "!*#@?%&";
constexpr const char* kKinds = "2345678";

// The family cutters hand each subvalue to put(std::string_view), in order, as views into the
// value: the configuration document is built without a copy per subvalue.

// Every "."-part, the empty ones included.
template <class Put>
void plain_subs(std::string_view v, Put&& put) {
  size_t pos = 0;
  for (size_t d; (d = v.find('.', pos)) != std::string_view::npos; pos = d + 1)
    put(v.substr(pos, d - pos));
  put(v.substr(pos));
}

// The first `max` parts of `v` cut at `delim`, as split() cuts (no part after a last delimiter,
// none at all for an empty text); returns how many parts there are, counting at most max + 1.
size_t first_parts(std::string_view v, char delim, std::string_view* parts, size_t max) {
  size_t n = 0, pos = 0;
  while (pos < v.size() && n <= max) {
    size_t d = v.find(delim, pos);
    std::string_view part = d == std::string_view::npos ? v.substr(pos) : v.substr(pos, d - pos);
    if (n < max) parts[n] = part;
    ++n;
    if (d == std::string_view::npos) break;
    pos = d + 1;
  }
  return n;
}

template <class Put>
void rl_subs(std::string_view v, Put&& put) {
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) {
    put(v);
    put({});
    return;
  }
  put(v.substr(0, dot));
  put(v.substr(dot + 1));
}

template <class Put>
void ss_subs(std::string_view v, Put&& put) {
  std::string_view name, rest;
  size_t close;
  if (quoted_name(v, name, close) && close != std::string_view::npos) {
    size_t dot = v.find('.', close + 1);
    if (dot != std::string_view::npos) rest = v.substr(dot + 1);
  }
  put(name);
  put(rest);
}

template <class Put>
void wa_subs(std::string_view v, Put&& put) {
  std::string_view name, pieces[2];
  size_t close;
  if (quoted_name(v, name, close) && close != std::string_view::npos) {
    size_t comma = v.find(',', close + 1);
    if (comma != std::string_view::npos && first_parts(v.substr(comma + 1), ',', pieces, 2) < 2)
      pieces[0] = {};  // one piece alone is not shown
  }
  put(name);
  put(pieces[0]);
  put(pieces[1]);
}

template <class Put>
void ua_subs(std::string_view v, Put&& put) {
  std::string_view pieces[2];
  const size_t n = first_parts(v, '.', pieces, 2);
  if (n <= 1) {
    put(n == 0 ? v : pieces[0]);
    put({});
    put({});
  } else if (n == 2) {
    std::string_view first = pieces[0];
    const char* mark = first.empty() ? nullptr : std::strchr(kMarks, first[0]);
    if (mark && *mark) {
      put(std::string_view(kKinds + (mark - kMarks), 1));
      put(first.substr(1));
    } else {
      put("1");
      put(first);
    }
    put(pieces[1]);
  } else {
    plain_subs(v, put);
  }
}

// A text setting is shown as one line.
void text_sub(std::string_view v, std::string& line) {
  line.clear();
  for (char c : v)
    if (c != '\r' && c != '\n') line += c;
}

template <class Put>
void family_subs(CfgFamily family, std::string_view value, Put&& put) {
  switch (family) {
    case CfgFamily::ua: return ua_subs(value, put);
    case CfgFamily::rl: return rl_subs(value, put);
    case CfgFamily::ss: return ss_subs(value, put);
    case CfgFamily::wa: return wa_subs(value, put);
    case CfgFamily::text: {
      std::string line;
      text_sub(value, line);
      return put(std::string_view(line));
    }
    case CfgFamily::hs: return put(value);
    case CfgFamily::plain: break;
  }
  plain_subs(value, put);
}

std::string join_dots(const std::vector<std::string>& subs) {
  std::string v;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) v += '.';
    v += subs[i];
  }
  return v;
}

void append_item(std::string& out, std::string_view key, CfgFamily family, std::string_view value) {
  // Room for the usual item at once: the fixed parts, the escaped texts, a few subvalues.
  JsonWriter w(out, 96 + 2 * (key.size() + value.size()));
  w.raw("{\"key\":\"");
  w.escaped(key);
  w.raw("\",\"subvalues\":[");
  size_t index = 0;
  family_subs(family, value, [&w, &index](std::string_view sub) {
    w.raw(index ? ",{\"value\":\"" : "{\"value\":\"");
    w.escaped(sub);
    w.raw("\",\"index\":");
    w.number(++index);
    w.raw("}");
  });
  w.raw("]}");
}

// Panel text as UTF-8: the stored bytes themselves when they are plain ASCII without zero bytes
// (the usual case, which the conversion leaves unchanged), else the converted copy in `scratch`.
std::string_view utf8_view(const std::string& cp, std::string& scratch) {
  for (char ch : cp)
    if (const auto c = static_cast<unsigned char>(ch); c >= 0x80 || c == 0) {
      cp2utf(cp, scratch);
      return scratch;
    }
  return cp;
}

}  // namespace

// ---- key classes

bool key_is_excluded(const std::string& key) {
  static const char* const two[] = {"td", "tn", "vc", "bc", "bl", "fe", "ks", "cs", "!!", "oa",
                                    "os", "ph", "sh", "ii", "ua", "uz", "gi", "ma", "mb", "wa"};
  static const char* const four[] = {"xxrt", "xxnb", "xxlt", "xxpg",
                                     "xxts", "xxhs", "xxxz", "xxds"};
  if (key.size() < 2) return false;
  for (const char* p : two)
    if (begins(key, p)) return true;
  if (key.size() >= 4)
    for (const char* p : four)
      if (begins(key, p)) return true;
  return false;
}

bool is_pswd(const std::string& key) {
  if (key == "!!") return true;
  return key.size() >= 3 && begins(key, "ks") && key[2] >= '1' && key[2] <= '3';
}

bool permissible_spaces(const std::string& key) {
  return key.size() >= 2 && (begins(key, "wk") || begins(key, "ws") || begins(key, "wa"));
}

bool key_no_write_to_dev(const std::string& key) {
  if (key.size() < 4 || !begins(key, "xx")) return false;
  std::string kind = key.substr(2, 2);
  return kind == "lt" || kind == "rt" || kind == "pg" || kind == "ds";
}

bool match_type_dev(const std::vector<std::string>& list, const std::string& key) {
  return list.empty() || std::find(list.begin(), list.end(), key) != list.end();
}

void erase_all(std::string& text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

std::vector<CfgFileLine> cfg_file_lines(std::string_view text) {
  std::vector<CfgFileLine> lines;
  size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (from < text.size()) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back({from, text.size(), false});
      break;
    }
    size_t end = nl;
    while (end > from && text[end - 1] == '\0') --end;
    if (end > from && text[end - 1] == '\r') --end;
    lines.push_back({from, end, true});
    from = nl + 1;
  }
  return lines;
}

void file_lines(const std::string& text, std::vector<std::string>& lines) {
  for (const CfgFileLine& l : cfg_file_lines(text)) {
    if (!l.ended) break;
    std::string line = text.substr(l.begin, l.end - l.begin);
    erase_all(line, '\0');
    lines.push_back(std::move(line));
  }
}

bool cfg_line_key(std::string_view line, std::string& key, size_t& dash) {
  dash = line.find('-');
  if (dash == std::string_view::npos) return false;
  key = cfg_key_text(line.substr(0, dash));
  to_lower_ascii(key);
  return true;
}

void file_to_keys(std::vector<std::string>& list, const std::string& text) {
  std::vector<std::string> lines;
  file_lines(text, lines);
  for (const auto& line : lines) {
    std::string key;
    size_t dash = 0;
    if (cfg_line_key(line, key, dash)) list.push_back(std::move(key));
  }
}

// ---- JSON families

CfgFamily cfg_family(const std::string& key) { return family_of(key); }

std::string cfg_join(const std::string& key, const std::vector<std::string>& subs) {
  const size_t n = subs.size();
  if (n == 1) return subs[0];
  if (n == 2) {
    if (digit_key(key) && contains(key, "ss")) return "\"" + subs[0] + "\"." + subs[1];
    return subs[0] + "." + subs[1];
  }
  if (n == 3 && contains(key, "ua")) {
    const std::string& kind = subs[0];
    std::string mark;
    if (kind.size() == 1 && kind[0] >= '2' && kind[0] <= '8') mark = kMarks[kind[0] - '2'];
    return mark + subs[1] + "." + subs[2];
  }
  return join_dots(subs);
}

bool key_to_js(std::string& out, const std::pair<std::string, std::string>& entry) {
  // Keys are panel text too; the document must be UTF-8 throughout.
  thread_local std::string key_scratch, value_scratch;
  const std::string_view key = utf8_view(entry.first, key_scratch);
  append_item(out, key, family_of(key), utf8_view(entry.second, value_scratch));
  return true;
}

void split_curly_brackets(const std::string& text, std::vector<std::string>& list) {
  long depth = 0;
  bool in_string = false, escaped = false;
  std::string cur;
  for (char c : text) {
    if (in_string) {
      if (depth != 0) cur += c;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      if (depth != 0) cur += c;
      continue;
    }
    if (c == '{')
      ++depth;
    else if (c == '}')
      --depth;
    if (depth == 0) {
      if (!cur.empty()) list.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    if (c == '{' && depth == 1) continue;
    cur += c;
  }
}

// ---- writing to the panel

void cfg_write_chunks(const std::map<std::string, std::string>& writes,
                      std::vector<CfgChunk>& chunks, std::vector<std::string>& too_long) {
  CfgChunk chunk;
  for (const auto& [key, value] : writes) {
    if (key_no_write_to_dev(key)) continue;
    std::string line = key + "-" + value + "\r\n";
    if (line.size() > kMaxPayload) {
      too_long.push_back(key);
      continue;
    }
    if (chunk.payload.size() + line.size() > kMaxPayload) {
      chunks.push_back(std::move(chunk));
      chunk = {};
    }
    chunk.payload += line;
    chunk.keys.push_back(key);
    if (chunk.payload.size() > kCfgChunkClose) {
      chunks.push_back(std::move(chunk));
      chunk = {};
    }
  }
  if (!chunk.payload.empty()) chunks.push_back(std::move(chunk));
}

}  // namespace quorvane
