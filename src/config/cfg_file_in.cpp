// Reading a CONFIG.INI file or template into the store, with the model and its defaults.
#include <cstdlib>

#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "config/dev_types.h"
#include "util/data_dirs.h"
#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Cuts spaces only, so tabs at either end stay. A value of nothing but spaces becomes empty, and
// past that test the second search must find a character.
void trim_blanks(std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Converting the number back to text refuses anything atoi reads only in part: "12a" gives 12 and
// "007" gives 7, and neither equals its source. Both bounds are inclusive.
bool type_in(const char* type, int lo, int hi) {
  int t = std::atoi(type);
  return std::to_string(t) == type && t >= lo && t <= hi;
}

// Bytes 2..4 of the model names of the listed type ranges.
std::vector<std::string> name_groups(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<std::string> groups;
  for (const auto& row : g_K_Image_Device)
    for (auto [lo, hi] : ranges)
      if (type_in(row.type, lo, hi) && std::string(row.name).size() >= 4)
        groups.push_back(std::string(row.name).substr(1, 3));
  return groups;
}

// An empty or short model belongs to no group, so file_to_cfg then adds the full set of default
// keys.
bool has_group(const std::string& model, const std::vector<std::string>& groups) {
  if (model.size() < 5) return false;
  std::string g = model.substr(1, 3);
  for (const auto& x : groups)
    if (x == g) return true;
  return false;
}

}  // namespace

// Derives the model from the "vc" value if that names one, otherwise from a stamp of the keys
// present. On false, nothing in the store has changed.
bool CfgRecord::reconstruct_td() {
  auto store_model = [this](const std::string& name) {
    cfg_map["td"] = {"td", name};
    devtype = name;
    return true;
  };
  auto vc = cfg_map.find("vc");
  if (vc != cfg_map.end() && !vc->second.second.empty()) {
    std::string name = get_from_vc(vc->second.second);
    if (!name.empty()) return store_model(name);
  }
  int64_t flags = 0, lm = 0, rm = 0;
  for (const auto& entry : cfg_map) {
    const std::string& sk = entry.first;
    auto has = [&sk](const char* p) { return sk.find(p) != std::string::npos; };
    // The first matching test takes the key, so no key counts twice. Flags are set once however
    // many keys match, while "lm" and "rm" keys are counted.
    if (sk == "ie")
      flags |= 0x20000;
    else if (sk == "ws")
      flags |= 0x40000;
    else if (sk == "yl")
      flags |= 0x80000;
    else if (has("ga"))
      flags |= 0x10000;
    else if (has("zn") || has("yz"))
      flags |= 0x1000;
    else if (has("rl"))
      flags |= 0x400000;
    else if (has("lm"))
      ++lm;
    else if (has("rm"))
      ++rm;
  }
  // The "rm" count stands above the low eight bits: three "lm" keys, two "rm" keys and "ie" give
  // 0x200 | 3 | 0x20000 = 0x20203.
  std::string name = get_from_stamp((rm << 8) | lm | flags);
  if (name.empty()) return false;
  return store_model(name);
}

// A file replaces the store, whereas a template is laid over it and filtered by the model already
// stored there. Empty text changes nothing for a template, but for a file it still clears the
// store and adds the defaults.
void CfgRecord::file_to_cfg(const std::string& text, bool tmpl) {
  std::vector<std::string> allowed;
  if (tmpl) {
    auto td = cfg_map.find("td");
    std::string model = td == cfg_map.end() ? std::string() : td->second.second;
    to_upper_ascii(model);
    std::string devs;
    // A model name is a plain file name; anything else names no device template.
    if (model.find('/') == std::string::npos && read_file_below(devs_dir, model + ".ini", devs))
      file_to_keys(allowed, devs);
    if (text.empty()) return;
  } else {
    cfg_map.clear();
    cfg_writes.clear();
  }

  bool named_model = false;
  if (!text.empty()) {
    std::vector<std::string> lines;
    file_lines(text, lines);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // The first line is never read as a setting. A line ending in " ver.1.0" sets modem to
      // "1.0"; without " ver." the former modem stays.
      if (i == 0) {
        size_t ver = line.find(" ver.");
        if (ver != std::string::npos) modem = line.substr(ver + 5);
        continue;
      }
      std::string key;
      size_t dash = 0;
      // A line without a key can still carry a version: "SV2.1" in a file stores "2.1" and
      // overrides the modem taken from the first line.
      if (!cfg_line_key(line, key, dash)) {
        if (!tmpl && line.size() > 2 && (line[0] == 'S' || line[0] == 's') &&
            (line[1] == 'V' || line[1] == 'v')) {
          std::string version = line.substr(2);
          cfg_map["sv"] = {"sv", version};
          cfg_upd_keys.insert("sv");
          modem = version;
        }
        continue;
      }
      if (tmpl && (key_is_excluded(key) || !match_type_dev(allowed, key))) continue;
      // The line counts even if its value is empty, and reconstruct_td is then not run.
      if (key == "td") named_model = true;
      std::string value = line.substr(dash + 1);
      erase_all(value, '\r');
      erase_all(value, '\n');
      // Spaces inside a password are part of it, so only its ends are cut.
      if (is_pswd(key))
        trim_blanks(value);
      else if (!permissible_spaces(key))
        erase_all(value, ' ');
      // When a key repeats, the later line wins in both maps. Only lines of the text enter
      // cfg_writes here; the rebuilt model and the defaults below go to cfg_map alone.
      cfg_map[sort_fit(key)] = {key, value};
      cfg_writes[key] = value;
    }
  }
  if (tmpl) return;
  if (!named_model) reconstruct_td();

  auto td = cfg_map.find("td");
  std::string model = td == cfg_map.end() ? std::string() : td->second.second;
  // The groups are built once, on the first full load, from the device table.
  static const std::vector<std::string> no_defaults = name_groups({{128, 129}});
  static const std::vector<std::string> pswd_only =
      name_groups({{100, 108}, {110, 117}, {120, 127}, {176, 186}});
  if (has_group(model, no_defaults)) return;

  // Indexing creates a missing entry with an empty name, hence the assignment of the key. An entry
  // that has a value is left as it is.
  auto default_key = [this](const char* sort_key, const char* key) {
    auto& entry = cfg_map[sort_key];
    if (entry.second.empty()) entry.first = key;
  };
  default_key("!!", "!!");
  if (has_group(model, pswd_only)) return;
  default_key("ks001", "ks1");
  default_key("ks002", "ks2");
  // Both entries exist by now, so at() cannot throw. An empty ks1 takes the value of ks2, but an
  // empty ks2 stays empty.
  const std::string ks2 = cfg_map.at("ks002").second;
  auto& ks1 = cfg_map.at("ks001");
  if (ks1.second.empty() && !ks2.empty()) ks1 = {"ks1", ks2};
}

}  // namespace quorvane
