#include "config/cfg_keys.h"

#include <algorithm>
#include <cstring>

#include "link/pk7.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace {

bool begins(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Third byte a digit: the numbered settings (ua12, rl3, ...).
bool digit_key(const std::string& key) { return key.size() >= 3 && is_digit(key[2]); }

// A value of the form quote, name, quote, ...: `close` gets the place of the closing quote (the
// first quote not preceded by a backslash) or npos. False when the value has no such form.
bool quoted_name(const std::string& v, std::string& name, size_t& close) {
  name.clear();
  close = std::string::npos;
  if (v.size() < 2 || v[0] != '"') return false;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == '"' && v[i - 1] != '\\') {
      close = i;
      break;
    }
  name = close == std::string::npos ? v.substr(1) : v.substr(1, close - 1);
  return true;
}

// Kind digit of a user code and its leading mark, the mark's index in kMarks + 2 being the kind.
constexpr const char* kMarks = "!*#@?%&";

std::vector<std::string> plain_subs(const std::string& v) {
  std::vector<std::string> subs;
  split2(v, '.', subs);
  return subs;
}

std::vector<std::string> rl_subs(const std::string& v) {
  size_t dot = v.find('.');
  if (dot == std::string::npos) return {v, ""};
  return {v.substr(0, dot), v.substr(dot + 1)};
}

std::vector<std::string> ss_subs(const std::string& v) {
  std::string name;
  size_t close;
  if (!quoted_name(v, name, close)) return {"", ""};
  std::string rest;
  if (close != std::string::npos) {
    size_t dot = v.find('.', close + 1);
    if (dot != std::string::npos) rest = v.substr(dot + 1);
  }
  return {name, rest};
}

std::vector<std::string> wa_subs(const std::string& v) {
  std::string name;
  size_t close;
  if (!quoted_name(v, name, close)) return {"", "", ""};
  std::vector<std::string> pieces;
  if (close != std::string::npos) {
    size_t comma = v.find(',', close + 1);
    if (comma != std::string::npos) split(v.substr(comma + 1), ',', pieces);
  }
  if (pieces.size() < 2) return {name, "", ""};
  return {name, pieces[0], pieces[1]};
}

std::vector<std::string> ua_subs(const std::string& v) {
  std::vector<std::string> pieces;
  split(v, '.', pieces);
  if (pieces.size() <= 1) return {pieces.empty() ? v : pieces[0], "", ""};
  if (pieces.size() == 2) {
    const std::string& first = pieces[0];
    const char* mark = first.empty() ? nullptr : std::strchr(kMarks, first[0]);
    if (mark && *mark) {
      return {std::string(1, char('2' + (mark - kMarks))), first.substr(1), pieces[1]};
    }
    return {"1", first, pieces[1]};
  }
  return plain_subs(v);
}

// A text setting is shown as one line.
std::string text_sub(std::string v) {
  erase_all(v, '\r');
  erase_all(v, '\n');
  return v;
}

std::string join_dots(const std::vector<std::string>& subs) {
  std::string v;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) v += '.';
    v += subs[i];
  }
  return v;
}

void append_item(std::string& out, const std::string& key, const std::vector<std::string>& subs) {
  out += "{\"key\":\"";
  out += json_escape_full(key);
  out += "\",\"subvalues\":[";
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) out += ',';
    out += "{\"value\":\"";
    out += json_escape_full(subs[i]);
    out += "\",\"index\":";
    out += std::to_string(i + 1);
    out += '}';
  }
  out += "]}";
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

bool key_is_excluded_2(std::string key) { return key_is_excluded(key); }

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

void erase_all(std::string& text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

void file_lines(const std::string& text, std::vector<std::string>& lines) {
  std::string cur;
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
}

void file_to_keys(std::vector<std::string>& list, const std::string& text) {
  std::vector<std::string> lines;
  file_lines(text, lines);
  for (const auto& line : lines) {
    size_t dash = line.find('-');
    if (dash == std::string::npos) continue;
    std::string key = line.substr(0, dash);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    list.push_back(std::move(key));
  }
}

// ---- JSON families

CfgFamily cfg_family(const std::string& key) {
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

std::vector<std::string> cfg_subvalues(const std::string& key, const std::string& value) {
  switch (cfg_family(key)) {
    case CfgFamily::ua: return ua_subs(value);
    case CfgFamily::rl: return rl_subs(value);
    case CfgFamily::ss: return ss_subs(value);
    case CfgFamily::wa: return wa_subs(value);
    case CfgFamily::text: return {text_sub(value)};
    case CfgFamily::hs: return {value};
    case CfgFamily::plain: break;
  }
  return plain_subs(value);
}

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

void set_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, plain_subs(value));
}
void set_ua_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, ua_subs(value));
}
void set_rl_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, rl_subs(value));
}
void set_ss_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, ss_subs(value));
}
void set_str_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, {text_sub(value)});
}
void set_wa_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, wa_subs(value));
}
void set_hs_json_key(std::string& out, const std::string& key, const std::string& value) {
  append_item(out, key, {value});
}

bool key_to_js(std::string& out, const std::pair<std::string, std::string>& entry) {
  // Keys are panel text too; the document must be UTF-8 throughout.
  const std::string key = cp1251_to_utf8(entry.first);
  std::string value = cp1251_to_utf8(entry.second);
  switch (cfg_family(key)) {
    case CfgFamily::ua: set_ua_json_key(out, key, value); break;
    case CfgFamily::rl: set_rl_json_key(out, key, value); break;
    case CfgFamily::ss: set_ss_json_key(out, key, value); break;
    case CfgFamily::text: set_str_json_key(out, key, value); break;
    case CfgFamily::wa: set_wa_json_key(out, key, value); break;
    case CfgFamily::hs: set_hs_json_key(out, key, value); break;
    case CfgFamily::plain: set_json_key(out, key, value); break;
  }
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
                      std::vector<std::string>& chunks, std::vector<std::string>& too_long) {
  std::string chunk;
  for (const auto& [key, value] : writes) {
    if (key_no_write_to_dev(key)) continue;
    std::string line = key + "-" + value + "\r\n";
    if (line.size() > kMaxPayload) {
      too_long.push_back(key);
      continue;
    }
    if (chunk.size() + line.size() > kMaxPayload) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
    }
    chunk += line;
    if (chunk.size() > kCfgChunkClose) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
    }
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
}
