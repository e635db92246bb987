// The configuration lines the panel sends, into the store.
#include <cstdint>
#include <limits>

#include "config/cfg_json_doc.h"
#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "util/out.h"
#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// A damaged range line must not make millions of entries.
constexpr int64_t kMaxRangeKeys = 4096;

// Leading digits as a number, saturated; 0 without digits.
int64_t leading_number(const std::string& s, size_t from = 0) {
  int64_t n = 0;
  for (size_t i = from; i < s.size() && is_digit(s[i]); ++i) {
    n = n * 10 + (s[i] - '0');
    // Checked after each digit, so n can't overflow however long the digit run is, and the result
    // fits an int32_t.
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return n;
}

// The C library's reading of a number: blanks and a sign first, then digits.
int64_t c_number(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t n = leading_number(s, i);
  return neg ? -n : n;
}

// Needed because parse_cfg ends a line only at "\n" or "\r\n", so a lone "\r" can still be inside
// a value.
void strip_line_ends(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  s.swap(out);
}

}  // namespace

bool CfgRecord::parse_cfg(const std::vector<uint8_t>& packet, size_t offset) {
  bool end = false;
  std::string line;
  for (size_t i = offset; i < packet.size(); ++i) {
    char c = char(packet[i]);
    if (c == '\n' || (c == '\r' && i + 1 < packet.size() && packet[i + 1] == '\n')) {
      if (c == '\r') ++i;
      // The call stands on the right of |=, so lines after an "ec" are still parsed and its result
      // is kept.
      end |= parse_cfg_str(line);
      line.clear();
      continue;
    }
    line += c;
  }
  // A last line without a line end is taken as complete, unlike in file_lines.
  if (!line.empty()) end |= parse_cfg_str(line);
  return end;
}

bool CfgRecord::parse_cfg_str(const std::string& line) {
  if (line.empty()) return false;
  size_t dash = line.find('-');
  if (dash == std::string::npos) {
    if (line.size() > 2 && line.compare(0, 2, "SV") == 0) {
      std::string version = line.substr(2);
      cfg_map["sv"] = {"sv", version};
      cfg_upd_keys.insert("sv");
      write.read_back("sv", version);
      modem = version;
    } else {
      std::string msg = "Ключ " + line + " не содержит значение";
      out::notice(msg);
    }
    ++cfg_lines_done;
    return false;
  }

  // Keys compare alike wherever they come from, so the trace masks what the store takes.
  std::string key = cfg_key_text(line.substr(0, dash));
  erase_all(key, '\n');
  to_lower_ascii(key);
  if (key.empty()) return false;
  std::string rest = line.substr(dash + 1);

  bool end = false;
  if (key == "bc") {
    cfg_lines_total = int32_t(leading_number(rest));
    cfg_map["bc"] = {"bc", rest};
    cfg_upd_keys.insert("bc");
  } else if (key == "ec") {
    cfg_map["ec"] = {"ec", "1"};
    cfg_upd_keys.insert("ec");
    end = true;
  } else {
    strip_line_ends(rest);
    size_t colon = key.find(':');
    if (colon == std::string::npos || colon + 1 == key.size()) {
      cfg_map[sort_fit(key)] = {key, rest};
      cfg_upd_keys.insert(key);
      write.read_back(key, rest);
      if (key == "cs1") xcpu = rest;
    } else {
      size_t first_digit = 0;
      while (first_digit < key.size() && !is_digit(key[first_digit])) ++first_digit;
      if (first_digit < key.size()) {
        int64_t first = leading_number(key, first_digit);
        int64_t last = c_number(key.substr(colon + 1));
        std::string prefix = key.substr(0, first_digit);
        if (last - first >= kMaxRangeKeys) {
          std::string msg = "Ключ " + line + " задаёт слишком большой диапазон";
          out::notice(msg);
        } else {
          for (int64_t n = first; n <= last; ++n) {
            std::string k = prefix + std::to_string(n);
            cfg_map[sort_fit(k)] = {k, rest};
            cfg_upd_keys.insert(k);
            write.read_back(k, rest);
          }
        }
      }
    }
  }
  ++cfg_lines_done;
  return end;
}

}  // namespace quorvane
