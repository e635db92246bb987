#include <string_view>

#include "device/dev_parser.h"
#include "device/telemetry.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// "name":"<value>",
void pair(JsonWriter& w, std::string_view name, const std::string& value) {
  w.raw("\"");
  w.raw(name);
  w.raw("\":\"");
  w.panel_text(value);
  w.raw("\",");
}

// [{"N":"<key>","S":"<state>"<more>},...], where more(entry) writes the entry's own items.
template <class Map, class State, class More>
void list_to_json(JsonWriter& w, const Map& list, State state, More more) {
  w.raw("[");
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
  w.raw("]");
}

// ,"<name>":"<text>" inside an entry.
template <size_t N>
void entry_text(JsonWriter& w, const char (&name)[N], const std::string& text) {
  w.raw(name);
  w.panel_text(text);
  w.raw("\"");
}

// The value of one telemetry item, by the type of its status member.
struct Item {
  JsonWriter& w;
  const StatusDevice& s;
  bool utf8;
  using S = StatusDevice;

  void operator()(std::monostate) const {}
  void operator()(std::string S::*member) const {
    w.raw("\"");
    if (utf8)
      w.escaped(s.*member);
    else
      w.panel_text(s.*member);
    w.raw("\"");
  }
  void operator()(std::map<int32_t, std::string> S::*member) const {
    list_to_json(
        w, s.*member, [](const std::string& v) -> const std::string& { return v; },
        [](const std::string&) {});
  }
  void operator()(std::map<int32_t, S::Ext> S::*member) const {
    list_to_json(
        w, s.*member, [](const S::Ext& x) -> const std::string& { return x.state; },
        [this](const S::Ext& x) { entry_text(w, ",\"T\":\"", x.tamper); });
  }
  void operator()(std::map<int32_t, S::Lm> S::*member) const {
    list_to_json(
        w, s.*member, [](const S::Lm& x) -> const std::string& { return x.state; },
        [this](const S::Lm& x) { entry_text(w, ",\"R\":\"", x.resistance); });
  }
};

}  // namespace

void DevParser::status_to_json(std::string& text) {
  MutexLock lock(http_mutex);
  StatusDevice& s = device_status;
  text.clear();
  // The report is the page's most frequent request. Room for the usual one at once: the fixed
  // parts, and about 40 bytes per list entry.
  JsonWriter w(text, 1024 + 48 * (s.part.size() + s.ext.size() + s.ok.size() + s.lm.size()));

  w.raw("{\"result\":{");
  to_upper_ascii(s.devtype);
  pair(w, "devtype", s.devtype);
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
  // The telemetry's items in the table's order; "group.name" items of one group make one object.
  std::string_view group;
  bool first = true;
  for (const TelemetryRow& row : telemetry_rows()) {
    if (row.item == nullptr) continue;
    std::string_view name = row.item;
    const size_t dot = name.find('.');
    const std::string_view in =
        dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
    if (in != group && !group.empty()) w.raw("}");
    if (!first) w.raw(",");
    if (in != group && !in.empty()) {
      w.raw("\"");
      w.raw(in);
      w.raw("\":{");
    }
    group = in;
    first = false;
    if (!in.empty()) name = name.substr(dot + 1);
    w.raw("\"");
    w.raw(name);
    w.raw("\":");
    std::visit(Item{w, s, row.utf8}, row.field);
  }
  if (!group.empty()) w.raw("}");
  w.raw("}}");
}

}  // namespace quorvane
