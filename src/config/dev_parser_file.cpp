// The configuration as a CONFIG.INI file or template.
#include <mutex>

#include "config/cfg_keys.h"
#include "device/dev_parser.h"
#include "shell/main.h"

namespace {

bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Panel-specific parts of a value are zeroed in a template, so it fits any panel of the model.
std::string template_value(const std::string& sort_key, const std::string& value) {
  // Keeps the first two dotted parts: "a.b.c.d" becomes "a.b.0.0". A value with fewer than two
  // dots is returned unchanged.
  if (begins(sort_key, "xxad")) {
    size_t dot = value.find('.');
    if (dot != std::string::npos) dot = value.find('.', dot + 1);
    if (dot == std::string::npos) return value;
    return value.substr(0, dot + 1) + "0.0";
  }
  if (begins(sort_key, "xxcc")) return "0.0";
  if (begins(sort_key, "xxmn")) return "0";
  return value;
}

}  // namespace

void DevParser::cfg_to_file(std::string& out, bool tmpl) {
  // Held to the end, so header and body come from the same state of the map.
  std::lock_guard<std::mutex> lock(http_mutex);
  out.clear();
  // Looks up without adding, so an absent key gives an empty string and fixed_line() then writes
  // no line.
  auto value_of = [this](const char* sort_key) {
    auto it = cfg_map.find(sort_key);
    return it == cfg_map.end() ? std::string() : it->second.second;
  };
  auto fixed_line = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + "-" + value + "\r\n";
  };

  if (tmpl) {
    out += "Vantrel-Template.Korvid5.alt.core\r\n";
  } else {
    out += "Vantrel-Conf.Korvid5.alt.core";
    if (!device_status.modem.empty()) out += " ver." + device_status.modem;
    out += "\r\nfe\r\n";
    std::string ks2 = value_of("ks002"), ks1 = value_of("ks001");
    fixed_line("bc", value_of("bc"));
    fixed_line("ks2", ks2);
    // Without a ks1 value, the ks1 line repeats the value of ks2.
    fixed_line("ks1", ks1.empty() ? ks2 : ks1);
    fixed_line("vc", value_of("vc"));
    fixed_line("td", value_of("td"));
  }

  for (const auto& [sort_key, entry] : cfg_map) {
    // The keys of the fixed header are skipped so that they do not appear twice; a template, which
    // has no such header, leaves them out altogether.
    if (sort_key == "vantrel" || sort_key == "fe" || sort_key == "ks002" || sort_key == "ks001" ||
        sort_key == "bc" || sort_key == "vc" || sort_key == "td" || begins(sort_key, "xxlt"))
      continue;
    if (tmpl && key_is_excluded(sort_key)) continue;
    // The line carries the entry's own key; the sort key only sets the order and selects the
    // rules.
    out += entry.first + "-" + (tmpl ? template_value(sort_key, entry.second) : entry.second) + "\r\n";
  }
}
