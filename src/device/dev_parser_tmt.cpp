#include <cstdio>
#include <cstdlib>

#include "config/dev_types.h"
#include "device/dev_parser.h"
#include "device/utc_time.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

int32_t to_int(const std::string& s) { return int32_t(std::strtol(s.c_str(), nullptr, 10)); }

// Moves a pending text into its status value; empty means nothing pending.
void take(std::string& pending, std::string& target) {
  if (pending.empty()) return;
  target = pending;
  pending.clear();
}

// Telemetry lines that carry plain values: value 1, and value 2 where the line has one.
struct TextSlot {
  const char* key;
  std::string TMT::*v1;
  std::string TMT::*v2;
};
const TextSlot kTextSlots[] = {
    {"+tmt01", &TMT::tmt01_1, nullptr},       {"+tmt02", &TMT::tmt02_1, &TMT::tmt02_2},
    {"+tmt03", &TMT::tmt03_1, nullptr},       {"+tmt04", &TMT::tmt04_1, nullptr},
    {"+tmt09", &TMT::tmt09_1, &TMT::tmt09_2}, {"+tmt12", &TMT::tmt12_1, nullptr},
    {"+tmt13", &TMT::tmt13_1, nullptr},       {"+tmt14", &TMT::tmt14_1, nullptr},
    {"+tmt15", &TMT::tmt15_1, nullptr},       {"+tmt16", &TMT::tmt16_1, nullptr},
    {"+tmt17", &TMT::tmt17_1, &TMT::tmt17_2},
};

// Telemetry lines that fill numbered entries: value 1 -> value 2.
struct MapSlot {
  const char* key;
  std::map<std::string, std::string> TMT::*map;
};
const MapSlot kMapSlots[] = {
    {"+tmt06", &TMT::tmt06}, {"+tmt07", &TMT::tmt07}, {"+tmt08", &TMT::tmt08},
    {"+tmt10", &TMT::tmt10}, {"+tmt11", &TMT::tmt11},
};

}  // namespace

int64_t DevParser::parse_tmt(const std::vector<uint8_t>& body, size_t position) {
  MutexLock lock(http_mutex);
  auto handle = [this](std::string line) REQUIRES(http_mutex) {
    to_lower_ascii(line);
    size_t dash = line.find('-');
    if (dash == std::string::npos) return;
    const std::string key = line.substr(0, dash);
    const std::string rest = line.substr(dash + 1);
    std::string v1 = rest, v2, v3;
    size_t d1 = rest.find('.');
    if (d1 != std::string::npos) {
      v1 = rest.substr(0, d1);
      size_t d2 = rest.find('.', d1 + 1);
      v2 = rest.substr(d1 + 1, d2 == std::string::npos ? std::string::npos : d2 - d1 - 1);
      if (d2 != std::string::npos) v3 = rest.substr(d2 + 1);
    }
    TMT& t = tmt;
    if (key == "+tmt00") {
      t.tmt00_1 = v1;
      if (v1 == "1") {
        authorized = true;
      } else {
        authorized = false;
        if (v1 == "2")
          device_status.status.store(Status::access_state_2);
        else
          device_status.status.update(
              [](Status c) { return c > Status::no_access ? Status::no_access : c; });
      }
      t.tmt00_2 = v2;
      return;
    }
    if (key == "+tmt05") {
      t.tmt05_1 = v1;
      t.tmt05_2 = v2;
      t.tmt05_3 = cp1251_to_utf8(v3);
      return;
    }
    for (const auto& slot : kTextSlots) {
      if (key != slot.key) continue;
      t.*slot.v1 = v1;
      if (slot.v2 != nullptr) t.*slot.v2 = v2;
      return;
    }
    for (const auto& slot : kMapSlots)
      if (key == slot.key) (t.*slot.map)[v1] = v2;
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
  StatusDevice& s = device_status;
  TMT& t = tmt;

  if (!t.tmt00_2.empty()) {
    if (upper_ascii(t.tmt00_2) != upper_ascii(s.devtype)) {
      s.devtype = t.tmt00_2;
      init(s.devtype);
    }
    t.tmt00_2.clear();
  }

  const bool access = authorized;
  s.status.update([access](Status c) {
    if (c < Status::no_access) return access ? Status::idle : Status::no_access;
    return c == Status::no_access && access ? Status::idle : c;
  });

  take(t.tmt01_1, s.sim);
  if (!t.tmt03_1.empty()) {
    s.gsm = t.tmt03_1 + "%";
    t.tmt03_1.clear();
  }
  take(t.tmt04_1, s.server);
  take(t.tmt05_1, s.power_mode);
  take(t.tmt05_2, s.power_value);
  take(t.tmt05_3, s.power_ext);

  for (const auto& [key, value] : t.tmt10) {
    const char* text = value == "1" ? "OFF" : "ON";
    if (key == "0")
      s.tamper = text;
    else
      s.ext[to_int(key)].tamper = text;
  }
  t.tmt10.clear();

  if (!t.tmt12_1.empty()) {
    if (t.tmt12_1[0] == '*')
      s.t_value = "-" + t.tmt12_1.substr(1);
    else if (t.tmt12_1[0] == '!')
      s.t_value = t.tmt12_1.substr(1);
    else
      s.t_value = t.tmt12_1;
    t.tmt12_1.clear();
  }

  take(t.tmt13_1, s.balance);
  take(t.tmt14_1, s.learnkey);

  for (const auto& [key, value] : t.tmt06)
    if (!key.empty() && !value.empty()) s.part[to_int(key)] = value;
  t.tmt06.clear();

  if (!t.tmt09_1.empty()) {
    std::vector<std::string> on, alarm;
    split(t.tmt09_1, ',', on);
    split(t.tmt09_2, ',', alarm);
    auto has = [](const std::vector<std::string>& list, const std::string& n) {
      for (const auto& x : list)
        if (x == n) return true;
      return false;
    };
    for (int n = 1; n <= 32; ++n) {
      const std::string num = std::to_string(n);
      s.ext[n].state = has(alarm, num) ? "2" : has(on, num) ? "1" : "0";
    }
    t.tmt09_1.clear();
    t.tmt09_2.clear();
  }

  for (const auto& [key, value] : t.tmt11) s.ok[to_int(key)] = value;
  t.tmt11.clear();

  for (const auto& [key, value] : t.tmt07) s.lm[to_int(key)].state = value;
  t.tmt07.clear();

  for (const auto& [key, value] : t.tmt08) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%1.1f", to_int(value) / 10.0);
    s.lm[to_int(key)].resistance = buf;
  }
  t.tmt08.clear();

  take(t.tmt15_1, s.ident);

  if (!t.tmt16_1.empty()) {
    utc_date_time(int32_t(std::strtoll(t.tmt16_1.c_str(), nullptr, 10)), s.date, s.time);
    t.tmt16_1.clear();
  }

  take(t.tmt17_1, s.temp_server_ip);
  take(t.tmt17_2, s.temp_server_port);
}

void DevParser::init(std::string name) {
  const std::string resistance = set_sens_resistance(upper_ascii(name));
  name = upper_ascii(name);
  cfg_map["td"] = {"td", name};
  for (const char* model : g_lm128_models) {
    if (name != model) continue;
    for (int n = 1; n <= 128; ++n) device_status.lm[n].resistance = resistance;
    break;
  }
  if (device_status.modem.empty()) device_status.modem = "0";
}

std::string DevParser::set_sens_resistance(const std::string& name) {
  static const char* const kTypes51[] = {"84", "85", "86", "87", "88",
                                         "89", "90", "91", "92", "95"};
  for (const char* type : kTypes51)
    if (name == get_from_vc(type)) return "5.1";
  return "3.0";
}

}  // namespace quorvane
