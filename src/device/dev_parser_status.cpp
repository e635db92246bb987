#include <string_view>

#include "device/dev_parser.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// "name":"<value>",
void pair(JsonWriter& w, std::string_view name, const std::string& value, bool panel_text) {
  w.raw("\"");
  w.raw(name);
  w.raw("\":\"");
  if (panel_text)
    w.panel_text(value);
  else
    w.escaped(value);
  w.raw("\",");
}

// "name":[{"N":"<key>","S":"<state>"<more>},...], where more(entry) writes the entry's own items.
template <class Map, class State, class More>
void list_to_json(JsonWriter& w, const char* name, const Map& list, State state, More more) {
  w.raw("\"");
  w.raw(name);
  w.raw("\":[");
  bool first = true;
  for (const auto& [key, entry] : list) {
    w.raw(first ? "{\"N\":\"" : ",{\"N\":\"");
    first = false;
    w.number(key);
    w.raw("\",\"S\":\"");
    w.panel_text(state(entry));
    w.raw("\"");
    more(entry);
    w.raw("}");
  }
  w.raw("],");
}

}  // namespace

void DevParser::status_to_json(std::string& text) {
  MutexLock lock(http_mutex);
  StatusDevice& s = device_status;
  using S = StatusDevice;
  text.clear();
  // The report is the page's most frequent request. Room for the usual one at once: the fixed
  // parts, and about 40 bytes per list entry.
  JsonWriter w(text, 1024 + 48 * (s.part.size() + s.ext.size() + s.ok.size() + s.lm.size()));

  w.raw("{\"result\":{");
  to_upper_ascii(s.devtype);
  pair(w, "devtype", s.devtype, true);
  w.raw("\"status\":\"");
  w.number(static_cast<int32_t>(s.status.load()));
  w.raw("\",\"statusready\":{\"rcfg\":\"");
  w.escaped(s.rcfg);
  w.raw("\",\"rmsg\":\"");
  w.escaped(s.rmsg);
  w.raw("\",\"rlog\":\"");
  w.escaped(s.rlog);
  w.raw("\",\"rupd\":\"");
  w.escaped(s.rupd);
  w.raw("\"},\"progress\":{\"cfg\":\"");
  w.escaped(s.progress_cfg);
  w.raw("\",\"msg\":\"");
  w.escaped(s.progress_msg);
  w.raw("\",\"log\":\"");
  w.escaped(s.progress_log);
  w.raw("\",\"logmax\":\"");
  w.panel_text(s.progress_logmax);  // the panel's own "TL-" text
  w.raw("\",\"upd\":\"");
  w.escaped(s.progress_upd);
  w.raw("\"},\"update\":");
  w.raw(s.cfg_update);
  w.raw(",\"com\":[");
  w.raw(s.com);
  w.raw("],");
  static const std::pair<const char*, std::string S::*> kTelemetry[] = {
      {"sim", &S::sim},
      {"gsm", &S::gsm},
      {"server", &S::server},
      {"power_mode", &S::power_mode},
      {"power_value", &S::power_value},
      {"power_ext", &S::power_ext},
      {"tamper", &S::tamper},
      {"t", &S::t_value},
      {"balance", &S::balance},
      {"modem", &S::modem},
      {"xcpu", &S::xcpu},
      {"learnkey", &S::learnkey},
  };
  for (const auto& [name, member] : kTelemetry) pair(w, name, s.*member, member != &S::power_ext);

  auto text_of = [](const std::string& v) -> const std::string& { return v; };
  auto nothing = [](const std::string&) {};
  list_to_json(w, "part", s.part, text_of, nothing);
  list_to_json(
      w, "ext", s.ext, [](const S::Ext& x) -> const std::string& { return x.state; },
      [&w](const S::Ext& x) {
        w.raw(",\"T\":\"");
        w.panel_text(x.tamper);
        w.raw("\"");
      });
  list_to_json(w, "ok", s.ok, text_of, nothing);
  list_to_json(
      w, "lm", s.lm, [](const S::Lm& x) -> const std::string& { return x.state; },
      [&w](const S::Lm& x) {
        w.raw(",\"R\":\"");
        w.panel_text(x.resistance);
        w.raw("\"");
      });

  pair(w, "ident", s.ident, true);
  pair(w, "date", s.date, false);
  pair(w, "time", s.time, false);
  w.raw("\"temp_server\":{\"ip\":\"");
  w.panel_text(s.temp_server_ip);
  w.raw("\",\"port\":\"");
  w.panel_text(s.temp_server_port);
  w.raw("\"}}}");
}

}  // namespace quorvane
