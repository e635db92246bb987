#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

#include "device/dev_parser.h"
#include "shell/main.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace {

// Writes the report straight into the text's buffer: the status query is the page's most
// frequent request, and appending piece by piece cost more than the rest of the answer. Each
// piece makes room for its longest form first (an escaped byte takes at most 6).
class Writer {
 public:
  Writer(std::string& text, size_t guess) : text_(text) {
    text_.resize(guess);
    p_ = text_.data();
    end_ = p_ + text_.size();
  }
  ~Writer() { text_.resize(size_t(p_ - text_.data())); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Literals: the length is known here, so the copy is a few stores.
  template <size_t N>
  void raw(const char (&lit)[N]) {
    room(N - 1);
    std::memcpy(p_, lit, N - 1);
    p_ += N - 1;
  }
  void raw(std::string_view v) {
    room(v.size());
    std::memcpy(p_, v.data(), v.size());
    p_ += v.size();
  }
  void escaped(std::string_view v) {
    room(6 * v.size());
    p_ = json_escape_full_to(p_, v);
  }
  // Panel texts are Windows-1251; the browser reads UTF-8. Plain ASCII (the usual case) is
  // escaped straight from the store, without a converted copy.
  void text(const std::string& v) {
    room(6 * v.size());
    char* q = p_;
    for (char ch : v) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) return escaped(cp1251_to_utf8(v));
      if (c >= 0x20 && c != '"' && c != '\\')
        *q++ = ch;
      else
        q = json_escape_full_to(q, std::string_view(&ch, 1));
    }
    p_ = q;
  }
  void number(int32_t v) {
    room(11);
    p_ = std::to_chars(p_, end_, v).ptr;
  }

 private:
  void room(size_t n) {
    if (size_t(end_ - p_) >= n) return;
    size_t used = size_t(p_ - text_.data());
    text_.resize(std::max(2 * text_.size(), used + n));
    p_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* p_;
  char* end_;
};

// "name":"<value>",
void pair(Writer& w, std::string_view name, const std::string& value, bool panel_text) {
  w.raw("\"");
  w.raw(name);
  w.raw("\":\"");
  if (panel_text)
    w.text(value);
  else
    w.escaped(value);
  w.raw("\",");
}

// "name":[{"N":"<key>","S":"<state>"<more>},...], where more(entry) writes the entry's own items.
template <class Map, class State, class More>
void list_to_json(Writer& w, const char* name, const Map& list, State state, More more) {
  w.raw("\"");
  w.raw(name);
  w.raw("\":[");
  bool first = true;
  for (const auto& [key, entry] : list) {
    w.raw(first ? "{\"N\":\"" : ",{\"N\":\"");
    first = false;
    w.number(key);
    w.raw("\",\"S\":\"");
    w.text(state(entry));
    w.raw("\"");
    more(entry);
    w.raw("}");
  }
  w.raw("],");
}

}  // namespace

// Values come from the panel and may hold quotes or control bytes, so they are escaped.
void DevParser::par2json(const char* name, const std::string& value, std::string& text) {
  text += '"';
  text += name;
  text += "\":\"";
  json_escape_full_append(text, value);
  text += "\",";
}

void DevParser::status_to_json(std::string& text) {
  std::lock_guard<std::mutex> lock(http_mutex);
  StatusDevice& s = device_status;
  using S = StatusDevice;
  text.clear();
  // Enough for the usual report at once: fixed parts, about 40 bytes per list entry.
  Writer w(text, 1024 + 48 * (s.part.size() + s.ext.size() + s.ok.size() + s.lm.size()));

  w.raw("{\"result\":{");
  for (char& c : s.devtype)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  pair(w, "devtype", s.devtype, true);
  w.raw("\"status\":\"");
  w.number(s.status.load());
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
  w.escaped(s.progress_logmax);
  w.raw("\",\"upd\":\"");
  w.escaped(s.progress_upd);
  w.raw("\"},\"update\":");
  w.raw(s.cfg_update);
  w.raw(",\"com\":[");
  w.raw(s.com);
  w.raw("],");
  static const std::pair<const char*, std::string S::*> kTelemetry[] = {
      {"sim", &S::sim},         {"gsm", &S::gsm},
      {"server", &S::server},   {"power_mode", &S::power_mode},
      {"power_value", &S::power_value}, {"power_ext", &S::power_ext},
      {"tamper", &S::tamper},   {"t", &S::t_value},
      {"balance", &S::balance}, {"modem", &S::modem},
      {"xcpu", &S::xcpu},       {"learnkey", &S::learnkey},
  };
  for (const auto& [name, member] : kTelemetry) pair(w, name, s.*member, member != &S::power_ext);

  auto text_of = [](const std::string& v) -> const std::string& { return v; };
  auto nothing = [](const std::string&) {};
  list_to_json(w, "part", s.part, text_of, nothing);
  list_to_json(
      w, "ext", s.ext, [](const S::Ext& x) -> const std::string& { return x.state; },
      [&w](const S::Ext& x) {
        w.raw(",\"T\":\"");
        w.text(x.tamper);
        w.raw("\"");
      });
  list_to_json(w, "ok", s.ok, text_of, nothing);
  list_to_json(
      w, "lm", s.lm, [](const S::Lm& x) -> const std::string& { return x.state; },
      [&w](const S::Lm& x) {
        w.raw(",\"R\":\"");
        w.text(x.resistance);
        w.raw("\"");
      });

  pair(w, "ident", s.ident, true);
  pair(w, "date", s.date, false);
  pair(w, "time", s.time, false);
  w.raw("\"temp_server\":{\"ip\":\"");
  w.text(s.temp_server_ip);
  w.raw("\",\"port\":\"");
  w.text(s.temp_server_port);
  w.raw("\"}}}");
}
