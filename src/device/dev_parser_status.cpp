#include <mutex>

#include "device/dev_parser.h"
#include "shell/main.h"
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

// {"N":"<key>","S":"<value>"...; the caller closes the object.
std::string numbered(int32_t key, const std::string& state) {
  return "{\"N\":\"" + std::to_string(key) + "\",\"S\":\"" + json_escape_full(state) + "\"";
}

void list_to_json(const char* name, const std::map<int32_t, std::string>& list, std::string& text) {
  text += "\"";
  text += name;
  text += "\":[";
  bool first = true;
  for (const auto& [key, state] : list) {
    if (!first) text += ",";
    first = false;
    text += numbered(key, state) + "}";
  }
  text += "],";
}

}  // namespace

void DevParser::status_to_json(std::string& text) {
  std::lock_guard<std::mutex> lock(http_mutex);
  StatusDevice& s = device_status;
  auto q = [](const std::string& v) { return json_escape_full(v); };

  text = "{\"result\":{";
  for (char& c : s.devtype)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  par2json("devtype", s.devtype, text);
  par2json("status", std::to_string(s.status.load()), text);
  text += "\"statusready\":{\"rcfg\":\"" + q(s.rcfg) + "\",\"rmsg\":\"" + q(s.rmsg) +
          "\",\"rlog\":\"" + q(s.rlog) + "\",\"rupd\":\"" + q(s.rupd) + "\"},";
  text += "\"progress\":{\"cfg\":\"" + q(s.progress_cfg) + "\",\"msg\":\"" + q(s.progress_msg) +
          "\",\"log\":\"" + q(s.progress_log) + "\",\"logmax\":\"" + q(s.progress_logmax) +
          "\",\"upd\":\"" + q(s.progress_upd) + "\"},";
  text += "\"update\":" + s.cfg_update + ",";
  text += "\"com\":[" + s.com + "],";
  par2json("sim", s.sim, text);
  par2json("gsm", s.gsm, text);
  par2json("server", s.server, text);
  par2json("power_mode", s.power_mode, text);
  par2json("power_value", s.power_value, text);
  par2json("power_ext", s.power_ext, text);
  par2json("tamper", s.tamper, text);
  par2json("t", s.t_value, text);
  par2json("balance", s.balance, text);
  par2json("modem", s.modem, text);
  par2json("xcpu", s.xcpu, text);
  par2json("learnkey", s.learnkey, text);

  list_to_json("part", s.part, text);

  text += "\"ext\":[";
  bool first = true;
  for (const auto& [key, ext] : s.ext) {
    if (!first) text += ",";
    first = false;
    text += numbered(key, ext.state) + ",\"T\":\"" + q(ext.tamper) + "\"}";
  }
  text += "],";

  list_to_json("ok", s.ok, text);

  text += "\"lm\":[";
  first = true;
  for (const auto& [key, lm] : s.lm) {
    if (!first) text += ",";
    first = false;
    text += numbered(key, lm.state) + ",\"R\":\"" + q(lm.resistance) + "\"}";
  }
  text += "],";

  par2json("ident", s.ident, text);
  par2json("date", s.date, text);
  par2json("time", s.time, text);
  text += "\"temp_server\":{\"ip\":\"" + q(s.temp_server_ip) + "\",\"port\":\"" +
          q(s.temp_server_port) + "\"}";
  text += "}}";
}
