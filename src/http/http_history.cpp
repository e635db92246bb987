#include "http/http_history.h"

#include <cstdlib>
#include <vector>

#include "config/cfg_mask.h"
#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_mask.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "link/pk7_mask.h"
#include "store/history.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

const char* const err_no_history =
    "Журнал записей недоступен: запись в прибор не начата (The history of writes cannot be "
    "kept: nothing was written)";

namespace {

// The value of `name` ("&ident=") up to the next "&", percent-decoded; "" when absent.
std::string param(const std::string& target, const std::string& name) {
  size_t at = target.find(name);
  if (at == std::string::npos) return std::string();
  at += name.size();
  return txt_to_utf8_proc(target.substr(at, target.find('&', at) - at));
}

bool is_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

void field(std::string& out, const char* name, const std::string& utf8, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":\"";
  json_escape_full_append(out, utf8);
  out += '"';
}

void entry_fields(std::string& out, const WriteEntry& e) {
  field(out, "id", std::to_string(e.id), true);
  field(out, "kind", e.kind);
  field(out, "started", e.started);
  field(out, "login", e.login);
  field(out, "port", e.port);
  field(out, "adapter", e.adapter);
  field(out, "model", cp1251_to_utf8(e.model));
  field(out, "ident", cp1251_to_utf8(e.ident));
  field(out, "firmware", cp1251_to_utf8(e.firmware));
  field(out, "outcome", e.outcome);
  field(out, "reason", e.reason);
  field(out, "count", std::to_string(e.count));
}

void list_query(const std::string& target, std::ostringstream& s) {
  WriteFilter f;
  f.ident = utf8_to_cp1251(param(target, "&ident="));
  f.from = param(target, "&from=");
  f.to = param(target, "&to=");
  if ((!f.from.empty() && !is_date(f.from)) || (!f.to.empty() && !is_date(f.to))) {
    answer_error_descr(s, "Дата задаётся как ГГГГ-ММ-ДД (a date is YYYY-MM-DD)");
    return;
  }
  std::string out = "{\"result\":{\"available\":\"";
  out += history().is_open() ? "1" : "0";
  out += "\",\"writes\":[";
  bool first = true;
  for (const WriteEntry& e : history().list(f)) {
    out += first ? "{" : ",{";
    first = false;
    entry_fields(out, e);
    out += '}';
  }
  out += "]}}";
  set_response_json(s, out);
}

bool find_entry(const std::string& value, WriteEntry& e) {
  char* end = nullptr;
  const long long id = std::strtoll(value.c_str(), &end, 10);
  return !value.empty() && *end == '\0' && id > 0 && history().get(id, e);
}

const char* const err_no_record = "Нет такой записи в журнале (no such write in the history)";

void record_query(const WriteEntry& e, std::ostringstream& s) {
  std::string out = "{\"result\":{";
  entry_fields(out, e);
  field(out, "backup", e.backup.empty() ? "0" : "1");
  out += ",\"settings\":[";
  for (size_t i = 0; i < e.settings.size(); ++i) {
    const WriteSetting& st = e.settings[i];
    out += i ? ",{" : "{";
    field(out, "key", cp1251_to_utf8(st.key), true);
    field(out, "old", cp1251_to_utf8(st.old_value));
    field(out, "new", cp1251_to_utf8(st.new_value));
    field(out, "state", st.state);
    out += '}';
  }
  out += "]}}";
  set_response_json(s, out);
}

// The backup without the lines whose value it keeps hidden: loaded, they would write the mask.
std::string loadable_backup(const std::string& backup) {
  std::string out;
  size_t at = 0;
  while (at < backup.size()) {
    size_t end = backup.find('\n', at);
    end = end == std::string::npos ? backup.size() : end + 1;
    const std::string line = backup.substr(at, end - at);
    at = end;
    const size_t dash = line.find('-');
    const bool hidden = dash != std::string::npos &&
                        is_secret_key(reinterpret_cast<const uint8_t*>(line.data()), dash) &&
                        line.compare(dash + 1, 3, "***") == 0;
    if (!hidden) out += line;
  }
  return out;
}

}  // namespace

const char* history_list(const Query& q) {
  list_query(q.target, q.reply);
  return nullptr;
}

namespace {

// The write the value after the row's name gives by its id; false (the client told) for none.
bool entry_of(const Query& q, WriteEntry& e) {
  const size_t head = kQueryPrefix.size() + std::string_view(q.route.name).size();
  if (find_entry(q.target.substr(head), e)) return true;
  answer_error_descr(q.reply, err_no_record);
  return false;
}

}  // namespace

const char* history_record(const Query& q) {
  WriteEntry e;
  if (entry_of(q, e)) record_query(e, q.reply);
  return nullptr;
}

const char* history_csv(const Query& q) {
  WriteEntry e;
  if (entry_of(q, e))
    set_response_events_file(q.reply, write_to_csv(e), "write-" + std::to_string(e.id) + ".csv");
  return nullptr;
}

const char* history_backup(const Query& q) {
  WriteEntry e;
  if (!entry_of(q, e)) return nullptr;
  if (e.backup.empty())
    answer_error_descr(q.reply, err_no_record);
  else
    set_response_events_file(q.reply, e.backup, "CONFIG.INI");
  return nullptr;
}

const char* history_load(const Query& q) {
  WriteEntry e;
  if (!entry_of(q, e)) return nullptr;
  if (e.backup.empty()) return answer_error_descr(q.reply, err_no_record), nullptr;
  parser().load_cfg(loadable_backup(e.backup), false);
  note_staged("import");
  return json_ok;
}

const char* history_again(const Query& q) {
  WriteEntry e;
  if (!entry_of(q, e)) return nullptr;
  set_response_json(
      q.reply, "{\"result\":\"ok\",\"staged\":\"" + std::to_string(stage_unconfirmed(e)) + "\"}");
  return nullptr;
}

bool history_ready_for_write() {
  set_write_context({user_name, history_port()});
  return history().is_open() || !history().open_failed();
}

void record_command(int32_t cmd, const std::string& what) {
  if (!history().is_open() || !is_open()) return;
  const int64_t id =
      record_plain_write("command", {user_name, history_port()},
                         {{"cmd=" + std::to_string(cmd), "", mask_http_secret(what), "sent"}});
  // Commands go out once and are never resent: that they went is all the history can say.
  if (id) history().finish(id, "sent", "");
}

void record_firmware(size_t bytes) {
  if (!history().is_open()) return;
  record_plain_write("firmware", {user_name, history_port()},
                     {{"image", "", std::to_string(bytes) + " bytes", "pending"}});
}

}  // namespace quorvane
