// The data queries and the pages.
#include "http/http_get.h"

#include <string>

#include "config/cfg_keys.h"
#include "config/cfg_templates.h"
#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "link/port_info.h"
#include "util/data_dirs.h"
#include "util/text.h"
#include "util/utils.h"
#include "util/version.h"

namespace quorvane {

namespace {

// `build` is a pointer to a DevParser member, so queries that differ only in which builder fills
// the text share this one path to the reply.
void answer(std::ostringstream& s, void (DevParser::*build)(std::string&)) {
  std::string text;
  (parser().*build)(text);
  set_response_json(s, text);
}

// The ports the status report lists, looked at afresh.
std::vector<std::string> listed_ports() {
  std::string com;
  {
    // The lock covers the refresh and the copy of `com` together, so the copy belongs to this
    // refresh; port_paths then works on the copy with the lock released.
    MutexLock lock(http_mutex);
    parser().device_status.get_ports();
    com = parser().device_status.com;
  }
  return port_paths(com);
}

// Nothing is written when the page cannot be read: the client gets an empty answer.
void page_query(const char* name, std::ostringstream& s) {
  std::string text;
  if (read_file_below(js_dir, name, text)) set_response_html(s, text);
}

}  // namespace

const char* status_query(const Query& q) {
  // Only without a link is the port list refreshed before the report is built. The inner block
  // releases http_mutex before answer() runs.
  if (parser().status() == Status::no_link) {
    MutexLock lock(http_mutex);
    parser().device_status.get_ports();
  }
  answer(q.reply, &DevParser::status_to_json);
  return nullptr;
}

const char* update_query(const Query& q) {
  answer(q.reply, &DevParser::update_cfg_to_json);
  return nullptr;
}

// The pending settings in the configuration's own JSON shape.
const char* writes_query(const Query& q) {
  std::string text = "{\"result\":{\"config\":[ ";
  {
    // The entries are turned into text under the lock, so cfg_writes cannot change during the walk
    // for others that take http_mutex; the reply is set after it is released.
    MutexLock lock(http_mutex);
    bool first = true;
    for (const auto& entry : parser().cfg_writes) {
      // The comma goes before each entry but the first, so no entries give "[ ]" and two give one
      // comma between them.
      if (!first) text += ',';
      first = false;
      key_to_js(text, entry);
    }
  }
  text += "]}}";
  set_response_json(q.reply, text);
  return nullptr;
}

// Milliseconds since the panel last sent anything; empty while no port is open.
const char* silence_query(const Query& q) {
  // The number goes out as a JSON string, so that "" for no open port stays distinct from "0".
  const std::string ms = is_open() ? std::to_string(GetReadCount()) : std::string();
  set_response_json(q.reply, "{\"result\":{\"silence_ms\":\"" + ms + "\"}}");
  return nullptr;
}

const char* port_state_query(const Query& q) {
  // All fields come from this one copy of the state, so they are not gathered from separate calls.
  const PortState p = engine.port.state();
  // Only the value is escaped; `name` goes in as it is and must be a plain literal.
  auto field = [](const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + json_escape_full(value) + "\"";
  };
  // An empty path stands for no open port, and since_ms is then "" instead of a number. The path
  // inside "error" is a separate value.
  const bool open = !p.path.empty();
  set_response_json(
      q.reply, "{\"result\":{" + field("path", p.path) + "," +
                   field("since_ms", open ? std::to_string(p.since_ms) : "") + "," +
                   field("opening", p.opening ? "1" : "0") + "," +
                   field("answered", p.answered ? "1" : "0") + ",\"error\":{" +
                   field("path", p.error_path) + "," + field("reason", p.error_reason) + "," +
                   field("holders", p.error_holders) + "," + field("login", p.error_login) + "}}}");
  return nullptr;
}

const char* firmware_query(const Query& q) {
  set_response_json(q.reply, std::string("{\"result\":{\"gave_up\":\"") +
                                 (parser().firmware_gave_up ? "1" : "0") + "\"}}");
  return nullptr;
}

const char* write_state_query(const Query& q) {
  answer(q.reply, &DevParser::write_state_to_json);
  return nullptr;
}

const char* config_query(const Query& q) {
  // The mask is what follows the last "=": a target ending in "=" gives an empty mask and so the
  // full configuration. Without any "=", npos + 1 wraps to 0 and the whole target becomes the
  // mask.
  const std::string mask = q.target.substr(q.target.rfind('=') + 1);
  std::string text;
  if (mask.empty())
    parser().cfg_to_json(text);
  else
    parser().mask_to_json(mask, text);
  set_response_json(q.reply, text);
  return nullptr;
}

const char* events_query(const Query& q) {
  answer(q.reply, &DevParser::fetch_journal);
  return nullptr;
}

// The tail after the first "record=" names the page: "start&name=count".
const char* log_query(const Query& q) {
  // 7 is the length of "record=". From "record=10&n=50" the tail is "10&n=50", which gives start
  // 10 and count 50; the name before the second "=" is not looked at. With "record=5" alone both
  // searches fall back to the whole tail, so start and count are both 5.
  const std::string tail = q.target.substr(q.target.find("record=") + 7);
  const int32_t start = to_int32(tail.substr(0, tail.find('&')));
  const int32_t count = to_int32(tail.substr(tail.rfind('=') + 1));
  std::string text;
  parser().dev_log_to_json(text, start, count);
  set_response_json(q.reply, text);
  return nullptr;
}

const char* version_query(const Query& q) {
  // kVersion is put in without escaping, so it must hold nothing that JSON would need escaped.
  set_response_json(
      q.reply, std::string("{ \"result\":{\"version\":\"") + kVersion + "\",\"core\":\"linux\"} }");
  return nullptr;
}

const char* disk_query(const Query& q) {
  answer(q.reply, &DevParser::getdisk_to_json);
  return nullptr;
}

const char* index_page(const Query& q) {
  // The file name is fixed here; nothing from the request's target goes into the path.
  page_query("index.html", q.reply);
  return nullptr;
}

const char* scenario_page(const Query& q) {
  page_query("scenario/index.html", q.reply);
  return nullptr;
}

const char* exit_query(const Query& q) {
  // The answer is written before is_exit is raised. The handler only sets the flag and returns, so
  // stopping is left to the code that reads it.
  set_response_json(q.reply, json_ok);
  is_exit = true;
  return nullptr;
}

// Which adapter each port is.
const char* port_info_query(const Query& q) {
  // listed_ports takes and releases http_mutex itself, so the lock must not be held around this
  // call unless it can be taken twice.
  set_response_json(q.reply, ports_to_json(listed_ports()));
  return nullptr;
}

// Which templates there are.
const char* templates_query(const Query& q) {
  // The templates are asked for again on each query; no list is kept here between calls.
  set_response_json(q.reply, templates_to_json(template_models(devs_dir)));
  return nullptr;
}

}  // namespace quorvane
