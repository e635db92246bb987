#include <mutex>

#include "device/dev_parser.h"
#include "shell/main.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

// Values come from the panel and may hold quotes or control bytes, so they are escaped.
void DevParser::par2json(const char* name, const std::string& value, std::string& text) {
  text += "\"";
  text += name;
  text += "\":\"";
  text += json_escape_full(value);
  text += "\",";
}

namespace {

// Panel texts are Windows-1251; the browser reads UTF-8. Plain ASCII (the usual case) is kept as is.
std::string utf8(const std::string& v) {
  for (unsigned char c : v)
    if (c >= 0x80) return cp1251_to_utf8(v);
  return v;
}

// "name":[{"N":"<key>","S":"<state>"<more>},...], where more(entry) adds the entry's own items.
template <class Map, class State, class More>
void list_to_json(const char* name, const Map& list, State state, More more, std::string& text) {
  text += "\"";
  text += name;
  text += "\":[";
  bool first = true;
  for (const auto& [key, entry] : list) {
    if (!first) text += ",";
    first = false;
    text += "{\"N\":\"" + std::to_string(key) + "\",\"S\":\"" + json_escape_full(utf8(state(entry))) +
            "\"" + more(entry) + "}";
  }
  text += "],";
}

std::string item(const char* name, const std::string& value) {
  return std::string(",\"") + name + "\":\"" + json_escape_full(utf8(value)) + "\"";
}

}  // namespace

void DevParser::status_to_json(std::string& text) {
  std::lock_guard<std::mutex> lock(http_mutex);
  StatusDevice& s = device_status;
  auto q = [](const std::string& v) { return json_escape_full(v); };

  text = "{\"result\":{";
  for (char& c : s.devtype)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  par2json("devtype", utf8(s.devtype), text);
  par2json("status", std::to_string(s.status.load()), text);
  text += "\"statusready\":{\"rcfg\":\"" + q(s.rcfg) + "\",\"rmsg\":\"" + q(s.rmsg) +
          "\",\"rlog\":\"" + q(s.rlog) + "\",\"rupd\":\"" + q(s.rupd) + "\"},";
  text += "\"progress\":{\"cfg\":\"" + q(s.progress_cfg) + "\",\"msg\":\"" + q(s.progress_msg) +
          "\",\"log\":\"" + q(s.progress_log) + "\",\"logmax\":\"" + q(s.progress_logmax) +
          "\",\"upd\":\"" + q(s.progress_upd) + "\"},";
  text += "\"update\":" + s.cfg_update + ",";
  text += "\"com\":[" + s.com + "],";
  using S = StatusDevice;
  static const std::pair<const char*, std::string S::*> kTelemetry[] = {
      {"sim", &S::sim},         {"gsm", &S::gsm},
      {"server", &S::server},   {"power_mode", &S::power_mode},
      {"power_value", &S::power_value}, {"power_ext", &S::power_ext},
      {"tamper", &S::tamper},   {"t", &S::t_value},
      {"balance", &S::balance}, {"modem", &S::modem},
      {"xcpu", &S::xcpu},       {"learnkey", &S::learnkey},
  };
  for (const auto& [name, member] : kTelemetry)
    par2json(name, member == &S::power_ext ? s.*member : utf8(s.*member), text);

  auto text_of = [](const std::string& v) { return v; };
  auto nothing = [](const std::string&) { return std::string(); };
  list_to_json("part", s.part, text_of, nothing, text);
  list_to_json(
      "ext", s.ext, [](const StatusDevice::Ext& x) { return x.state; },
      [](const StatusDevice::Ext& x) { return item("T", x.tamper); }, text);
  list_to_json("ok", s.ok, text_of, nothing, text);
  list_to_json(
      "lm", s.lm, [](const StatusDevice::Lm& x) { return x.state; },
      [](const StatusDevice::Lm& x) { return item("R", x.resistance); }, text);

  par2json("ident", utf8(s.ident), text);
  par2json("date", s.date, text);
  par2json("time", s.time, text);
  text += "\"temp_server\":{\"ip\":\"" + q(utf8(s.temp_server_ip)) + "\",\"port\":\"" +
          q(utf8(s.temp_server_port)) + "\"}";
  text += "}}";
}
