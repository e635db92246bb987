// The telemetry table and the values that need more than a copy on their way into the record.
#include "device/telemetry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "device/utc_time.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

using S = StatusDevice;
using Line = TMT::Line;

int32_t to_int(const std::string& s) { return int32_t(std::strtol(s.c_str(), nullptr, 10)); }

// The set-up for a model runs once per model seen, not per packet: the case of the panel's text
// is no change.
void model(DevParser& p, Line& l) REQUIRES(http_mutex) {
  std::string& devtype = p.device_status.devtype;
  if (upper_ascii(l.value[1]) == upper_ascii(devtype)) return;
  devtype = l.value[1];
  p.init(devtype);
}

void gsm(DevParser& p, Line& l) REQUIRES(http_mutex) { p.device_status.gsm = l.value[0] + "%"; }

// A text that converts to nothing leaves the last one.
void power_ext(DevParser& p, Line& l) REQUIRES(http_mutex) {
  std::string text = cp1251_to_utf8(l.value[2]);
  if (!text.empty()) p.device_status.power_ext = std::move(text);
}

// Entry 0 is the panel's own switch, the others the expanders'.
void tampers(DevParser& p, Line& l) REQUIRES(http_mutex) {
  S& s = p.device_status;
  for (const auto& [key, value] : l.entries) {
    const char* text = value == "1" ? "OFF" : "ON";
    if (key == "0")
      s.tamper = text;
    else
      s.ext[to_int(key)].tamper = text;
  }
}

// "*" stands for a minus; "!" marks a text shown without it.
void t_value(DevParser& p, Line& l) REQUIRES(http_mutex) {
  const std::string& v = l.value[0];
  std::string& t = p.device_status.t_value;
  if (v[0] == '*')
    t = "-" + v.substr(1);
  else if (v[0] == '!')
    t = v.substr(1);
  else
    t = v;
}

void partitions(DevParser& p, Line& l) REQUIRES(http_mutex) {
  for (const auto& [key, value] : l.entries)
    if (!key.empty() && !value.empty()) p.device_status.part[to_int(key)] = value;
}

// Value 1 lists the expanders present, value 2 those in alarm; every expander gets a state, and
// the alarm list goes with the list it qualifies.
void expanders(DevParser& p, Line& l) REQUIRES(http_mutex) {
  std::vector<std::string> on, alarm;
  split(l.value[0], ',', on);
  split(l.value[1], ',', alarm);
  auto has = [](const std::vector<std::string>& list, const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  for (int n = 1; n <= 32; ++n) {
    const std::string num = std::to_string(n);
    p.device_status.ext[n].state = has(alarm, num) ? "2" : has(on, num) ? "1" : "0";
  }
  l.value[1].clear();
}

void outputs(DevParser& p, Line& l) REQUIRES(http_mutex) {
  for (const auto& [key, value] : l.entries) p.device_status.ok[to_int(key)] = value;
}

void line_states(DevParser& p, Line& l) REQUIRES(http_mutex) {
  for (const auto& [key, value] : l.entries) p.device_status.lm[to_int(key)].state = value;
}

// The panel sends tenths of a kiloohm.
void resistances(DevParser& p, Line& l) REQUIRES(http_mutex) {
  for (const auto& [key, value] : l.entries) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%1.1f", to_int(value) / 10.0);
    p.device_status.lm[to_int(key)].resistance = buf;
  }
}

void panel_clock(DevParser& p, Line& l) REQUIRES(http_mutex) {
  S& s = p.device_status;
  utc_date_time(int32_t(std::strtoll(l.value[0].c_str(), nullptr, 10)), s.date, s.time);
}

// A new value is a status member (StatusDevice) and a row here, with a transform where the
// panel's text is not shown as it came; decoding, application, resets and report follow.
constexpr TelemetryRow kRows[] = {
    // The access state acts on the link as it is decoded (DevParser::parse_tmt), and stays.
    {"+tmt00", 1, nullptr, {}},
    // The model heads the report, ahead of the link's own items (DevParser::status_to_json).
    {"+tmt00", 2, nullptr, &S::devtype, model},
    {"+tmt01", 1, "sim", &S::sim},
    {"+tmt03", 1, "gsm", &S::gsm, gsm},
    {"+tmt04", 1, "server", &S::server},
    {"+tmt05", 1, "power_mode", &S::power_mode},
    {"+tmt05", 2, "power_value", &S::power_value},
    {"+tmt05", 3, "power_ext", &S::power_ext, power_ext, true},
    {"+tmt10", kEntries, "tamper", &S::tamper, tampers},
    {"+tmt12", 1, "t", &S::t_value, t_value},
    {"+tmt13", 1, "balance", &S::balance},
    // The firmware versions come with the configuration.
    {nullptr, 0, "modem", &S::modem},
    {nullptr, 0, "xcpu", &S::xcpu},
    {"+tmt14", 1, "learnkey", &S::learnkey},
    {"+tmt06", kEntries, "part", &S::part, partitions},
    // The expanders' tamper texts come with the panel's own (+tmt10).
    {"+tmt09", 1, "ext", &S::ext, expanders},
    {"+tmt09", 2, nullptr, {}},
    {"+tmt11", kEntries, "ok", &S::ok, outputs},
    {"+tmt07", kEntries, "lm", &S::lm, line_states},
    {"+tmt08", kEntries, nullptr, &S::lm, resistances},
    {"+tmt15", 1, "ident", &S::ident},
    {"+tmt16", 1, "date", &S::date, panel_clock, true},
    {nullptr, 0, "time", &S::time, nullptr, true},
    {"+tmt17", 1, "temp_server.ip", &S::temp_server_ip},
    {"+tmt17", 2, "temp_server.port", &S::temp_server_port},
    // Carried by the panel, shown nowhere.
    {"+tmt02", 1, nullptr, {}},
    {"+tmt02", 2, nullptr, {}},
};

// "+tmtNN" is the line NN of the pending record.
constexpr bool key_ok(std::string_view key) {
  return key.size() == 6 && key.substr(0, 4) == "+tmt" && is_digit(key[4]) && is_digit(key[5]);
}
constexpr size_t number(std::string_view key) {
  return size_t(key[4] - '0') * 10 + size_t(key[5] - '0');
}

constexpr size_t line_count() {
  size_t n = 0;
  for (const auto& row : kRows)
    if (row.line != nullptr) n = std::max(n, number(row.line) + 1);
  return n;
}

constexpr bool rows_ok() {
  for (const auto& row : kRows) {
    if (row.line == nullptr) continue;
    if (!key_ok(row.line) || row.value < kEntries || row.value > 3) return false;
    // A line is either values or entries.
    for (const auto& other : kRows)
      if (other.line != nullptr && std::string_view(other.line) == row.line &&
          (other.value == kEntries) != (row.value == kEntries))
        return false;
  }
  return true;
}
static_assert(rows_ok(), "a telemetry row names a line \"+tmtNN\" and a value 1 to 3 or kEntries");

constexpr size_t kLineCount = line_count();

// The lines by number; a line no row names reads nothing.
constexpr std::array<TelemetryLine, kLineCount> kLines = [] {
  std::array<TelemetryLine, kLineCount> lines{};
  for (const auto& row : kRows) {
    if (row.line == nullptr) continue;
    TelemetryLine& line = lines[number(row.line)];
    if (row.value == kEntries)
      line.entries = true;
    else
      line.values |= 1u << (row.value - 1);
  }
  return lines;
}();

}  // namespace

std::span<const TelemetryRow> telemetry_rows() { return kRows; }

const TelemetryLine* telemetry_line(std::string_view key) {
  if (!key_ok(key)) return nullptr;
  const size_t n = number(key);
  if (n >= kLineCount || (kLines[n].values == 0 && !kLines[n].entries)) return nullptr;
  return &kLines[n];
}

void clear_telemetry(StatusDevice& status) {
  for (const TelemetryRow& row : kRows)
    std::visit(
        [&status](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) (status.*member).clear();
        },
        row.field);
}

TMT::TMT() : lines(kLineCount) {}

TMT::Line& TMT::line(std::string_view key) { return lines[number(key)]; }

void TMT::clear() {
  for (Line& l : lines) l = Line{};
}

}  // namespace quorvane
