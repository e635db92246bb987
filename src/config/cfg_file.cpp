// The configuration as a CONFIG.INI file or template.
#include <string_view>

#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "util/text.h"

namespace quorvane {

namespace {

// Panel-specific parts of a value are zeroed in a template, so it fits any panel of the model.
void put_template_value(std::string& out, const std::string& sort_key, const std::string& value) {
  if (begins(sort_key, "xxad")) {
    size_t dot = value.find('.');
    if (dot != std::string::npos) dot = value.find('.', dot + 1);
    if (dot == std::string::npos) {
      out += value;
      return;
    }
    out.append(value, 0, dot + 1);
    out += "0.0";
  } else if (begins(sort_key, "xxcc")) {
    out += "0.0";
  } else if (begins(sort_key, "xxmn")) {
    out += '0';
  } else {
    out += value;
  }
}

}  // namespace

void CfgRecord::cfg_to_file(std::string& out, bool tmpl) {
  out.clear();
  // A line is about 20 bytes; room for all of them at once spares the copies of a growing text.
  out.reserve(256 + 24 * cfg_map.size());
  // Copies: the ordered walk below may move the entries.
  auto value_of = [this](const char* sort_key) {
    auto it = cfg_map.find(sort_key);
    return it == cfg_map.end() ? std::string() : it->second.second;
  };
  auto line = [&out](std::string_view key, const std::string& value) {
    out += key;
    out += '-';
    out += value;
    out += "\r\n";
  };
  auto fixed_line = [&line](const char* key, const std::string& value) {
    if (!value.empty()) line(key, value);
  };

  if (tmpl) {
    out += "Vantrel-Template.Korvid5.alt.core\r\n";
  } else {
    out += "Vantrel-Conf.Korvid5.alt.core";
    if (!modem.empty()) {
      out += " ver.";
      out += modem;
    }
    out += "\r\nfe\r\n";
    const std::string ks2 = value_of("ks002"), ks1 = value_of("ks001");
    fixed_line("bc", value_of("bc"));
    fixed_line("ks2", ks2);
    fixed_line("ks1", ks1.empty() ? ks2 : ks1);
    fixed_line("vc", value_of("vc"));
    fixed_line("td", value_of("td"));
  }

  for (const auto& [sort_key, entry] : cfg_map) {
    // Views compare the lengths first: most keys are told apart without a byte compare.
    const std::string_view k = sort_key;
    if (k == "vantrel" || k == "fe" || k == "ks002" || k == "ks001" || k == "bc" || k == "vc" ||
        k == "td" || begins(sort_key, "xxlt"))
      continue;
    if (!tmpl) {
      line(entry.first, entry.second);
      continue;
    }
    if (key_is_excluded(sort_key)) continue;
    out += entry.first;
    out += '-';
    put_template_value(out, sort_key, entry.second);
    out += "\r\n";
  }
}

}  // namespace quorvane
