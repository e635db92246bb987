// Telemetry: its lines decoded into the pending record and applied to the status record, both
// by the table (device/telemetry.h); the set-up for a model.
#include <span>

#include "config/dev_types.h"
#include "device/dev_parser.h"
#include "device/telemetry.h"
#include "util/text.h"

namespace quorvane {

int64_t DevParser::parse_tmt(const std::vector<uint8_t>& body, size_t position) {
  MutexLock lock(http_mutex);
  auto handle = [this](std::string line) REQUIRES(http_mutex) {
    to_lower_ascii(line);
    size_t dash = line.find('-');
    if (dash == std::string::npos) return;
    const std::string key = line.substr(0, dash);
    const std::string rest = line.substr(dash + 1);
    std::string v[3] = {rest, {}, {}};
    size_t d1 = rest.find('.');
    if (d1 != std::string::npos) {
      v[0] = rest.substr(0, d1);
      size_t d2 = rest.find('.', d1 + 1);
      v[1] = rest.substr(d1 + 1, d2 == std::string::npos ? std::string::npos : d2 - d1 - 1);
      if (d2 != std::string::npos) v[2] = rest.substr(d2 + 1);
    }
    const TelemetryLine* known = telemetry_line(key);
    if (known == nullptr) return;
    TMT::Line& pending = tmt.line(key);
    if (known->entries) pending.entries[v[0]] = v[1];
    for (unsigned n = 0; n < 3; ++n)
      if ((known->values & (1u << n)) != 0) pending.value[n] = v[n];
    if (key != "+tmt00") return;
    // The access state: the link's, not the status record's.
    if (v[0] == "1") {
      authorized = true;
    } else {
      authorized = false;
      if (v[0] == "2")
        device_status.status.store(Status::access_state_2);
      else
        device_status.status.update(
            [](Status c) { return c > Status::no_access ? Status::no_access : c; });
    }
  };

  std::string line;
  for (size_t i = position; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      handle(line);
      line.clear();
      ++i;
    } else {
      line += char(body[i]);
    }
  }
  return 0;
}

void DevParser::tmt_to_status_dev() {
  MutexLock lock(http_mutex);
  const bool access = authorized;
  device_status.status.update([access](Status c) {
    if (c < Status::no_access) return access ? Status::idle : Status::no_access;
    return c == Status::no_access && access ? Status::idle : c;
  });
  for (const TelemetryRow& row : telemetry_rows()) {
    if (row.line == nullptr) continue;
    TMT::Line& pending = tmt.line(row.line);
    if (row.value == kEntries) {
      if (pending.entries.empty() || row.apply == nullptr) continue;
      row.apply(*this, pending);
      pending.entries.clear();
      continue;
    }
    std::string& value = pending.value[row.value - 1];
    const auto* text = std::get_if<std::string StatusDevice::*>(&row.field);
    if (value.empty() || (row.apply == nullptr && text == nullptr)) continue;
    if (row.apply != nullptr)
      row.apply(*this, pending);
    else
      device_status.*(*text) = value;
    value.clear();
  }
}

// Takes no lock itself although it writes device_status; tmt_to_status_dev calls it with
// http_mutex held.
void DevParser::init(std::string name) {
  const std::string resistance = set_sens_resistance(upper_ascii(name));
  name = upper_ascii(name);
  cfg_map["td"] = {"td", name};
  for (const char* model : g_lm128_models) {
    if (name != model) continue;
    // Writing through lm[n] also creates the entries, so a listed model reports all 128 before any
    // reading has come in.
    for (int n = 1; n <= 128; ++n) device_status.lm[n].resistance = resistance;
    break;
  }
  if (device_status.modem.empty()) device_status.modem = "0";
}

// Expects an upper-case name, as init passes it. A name matching none of the looked-up types gets
// "3.0".
std::string DevParser::set_sens_resistance(const std::string& name) {
  static const char* const kTypes51[] = {"84", "85", "86", "87", "88",
                                         "89", "90", "91", "92", "95"};
  for (const char* type : kTypes51)
    if (name == get_from_vc(type)) return "5.1";
  return "3.0";
}

}  // namespace quorvane
