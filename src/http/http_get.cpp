// GET dispatcher and the data queries.
#include <string>

#include "config/cfg_keys.h"
#include "config/cfg_templates.h"
#include "device/dev_parser.h"
#include "http/http_history.h"
#include "http/http_mask.h"
#include "http/http_parser.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "link/port_info.h"
#include "util/data_dirs.h"
#include "util/out.h"
#include "util/text.h"
#include "util/utils.h"
#include "util/version.h"

namespace quorvane {

namespace {

const std::string kPrefix = "/tuning/device?id=-1&";
// The page's two polls, asked first and most often.
const std::string kStatusTarget = kPrefix + "statusdevice";
const std::string kUpdateTarget = kPrefix + "updatestatus";
// Two queries of the page beyond the panel's own: the settings waiting for the write command,
// and how long the panel has been silent, so the page can show the age of the telemetry.
const std::string kWritesTarget = kPrefix + "configwrites";
const std::string kSilenceTarget = kPrefix + "silence";
// The line as the page shows it: the open port, whether it still settles, and why the last open
// failed.
const std::string kPortStateTarget = kPrefix + "portstate";
// How the last firmware transfer ended when the bridge, not the panel, ended it.
const std::string kFirmwareTarget = kPrefix + "firmwarestate";
// The course of the last write: the page learns its end from this, not from the status code.
const std::string kWriteStateTarget = kPrefix + "writestate";

void answer(std::ostringstream& s, void (DevParser::*build)(std::string&)) {
  std::string text;
  (parser().*build)(text);
  set_response_json(s, text);
}

void status_query(std::ostringstream& s) {
  if (parser().status() == Status::no_link) {
    MutexLock lock(http_mutex);
    parser().device_status.get_ports();
  }
  answer(s, &DevParser::status_to_json);
}

void config_query(const std::string& target, std::ostringstream& s) {
  const std::string mask = target.substr(target.rfind('=') + 1);
  std::string text;
  if (mask.empty())
    parser().cfg_to_json(text);
  else
    parser().mask_to_json(mask, text);
  set_response_json(s, text);
}

// The pending settings in the configuration's own JSON shape.
void writes_query(std::ostringstream& s) {
  std::string text = "{\"result\":{\"config\":[ ";
  {
    MutexLock lock(http_mutex);
    bool first = true;
    for (const auto& entry : parser().cfg_writes) {
      if (!first) text += ',';
      first = false;
      key_to_js(text, entry);
    }
  }
  text += "]}}";
  set_response_json(s, text);
}

// Milliseconds since the panel last sent anything; empty while no port is open.
void silence_query(std::ostringstream& s) {
  const std::string ms = is_open() ? std::to_string(GetReadCount()) : std::string();
  set_response_json(s, "{\"result\":{\"silence_ms\":\"" + ms + "\"}}");
}

void port_state_query(std::ostringstream& s) {
  const PortState p = engine.port.state();
  auto field = [](const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + json_escape_full(value) + "\"";
  };
  const bool open = !p.path.empty();
  set_response_json(s, "{\"result\":{" + field("path", p.path) + "," +
                           field("since_ms", open ? std::to_string(p.since_ms) : "") + "," +
                           field("opening", p.opening ? "1" : "0") + "," +
                           field("answered", p.answered ? "1" : "0") + ",\"error\":{" +
                           field("path", p.error_path) + "," + field("reason", p.error_reason) +
                           "," + field("holders", p.error_holders) + "," +
                           field("login", p.error_login) + "}}}");
}

void firmware_query(std::ostringstream& s) {
  set_response_json(s, std::string("{\"result\":{\"gave_up\":\"") +
                           (parser().firmware_gave_up ? "1" : "0") + "\"}}");
}

// The ports the status report lists, looked at afresh.
std::vector<std::string> listed_ports() {
  std::string com;
  {
    MutexLock lock(http_mutex);
    parser().device_status.get_ports();
    com = parser().device_status.com;
  }
  return port_paths(com);
}

void events_query(std::ostringstream& s) { answer(s, &DevParser::fetch_journal); }

// The tail after the first "record=", when it names a page ("start&name=count").
bool log_tail(const std::string& target, std::string& tail) {
  if (!contains(target, kPrefix + "getlog&record=")) return false;
  tail = target.substr(target.find("record=") + 7);
  return contains(tail, "&");
}

void log_query(const std::string& tail, std::ostringstream& s) {
  const int32_t start = to_int32(tail.substr(0, tail.find('&')));
  const int32_t count = to_int32(tail.substr(tail.rfind('=') + 1));
  std::string text;
  parser().dev_log_to_json(text, start, count);
  set_response_json(s, text);
}

// Nothing is written when the page cannot be read: the client gets an empty answer.
void page_query(const char* name, std::ostringstream& s) {
  std::string text;
  if (read_file_below(js_dir, name, text)) set_response_html(s, text);
}

}  // namespace

// True when the target was one of the queries or files; false for an unknown one.
static bool known_query(const std::string& target, std::ostringstream& s) {
  std::string tail;
  if (target == kStatusTarget) return status_query(s), true;
  if (target == kUpdateTarget) return answer(s, &DevParser::update_cfg_to_json), true;
  if (target == kWritesTarget) return writes_query(s), true;
  if (target == kSilenceTarget) return silence_query(s), true;
  if (target == kPortStateTarget) return port_state_query(s), true;
  if (target == kFirmwareTarget) return firmware_query(s), true;
  if (target == kWriteStateTarget) return answer(s, &DevParser::write_state_to_json), true;
  if (history_query(target, s)) return true;
  if (int32_t cmd = parse_command(target); cmd > 0) return parse_cmd_query(cmd, target, s), true;
  if (contains(target, kPrefix + "configstate=")) return config_query(target, s), true;
  if (target == kPrefix + "getmessage") return events_query(s), true;
  if (log_tail(target, tail)) return log_query(tail, s), true;
  if (contains(target, kPrefix + "version=")) {
    set_response_json(
        s, std::string("{ \"result\":{\"version\":\"") + kVersion + "\",\"core\":\"linux\"} }");
    return true;
  }
  if (contains(target, kPrefix + "getdisk")) return answer(s, &DevParser::getdisk_to_json), true;
  if (target == "/" || target == "/index.html") return page_query("index.html", s), true;
  if (serve_static(target, s)) return true;
  if (target == kPrefix + "exit") {
    set_response_json(s, json_ok);
    is_exit = true;
    return true;
  }
  if (target == "/scenario/index.html") return page_query("scenario/index.html", s), true;
  // The page's own additions: which adapter each port is, which templates there are.
  if (target == kPrefix + "portinfo")
    return set_response_json(s, ports_to_json(listed_ports())), true;
  if (target == kPrefix + "templates") {
    return set_response_json(s, templates_to_json(template_models(devs_dir))), true;
  }
  return false;
}

void parse_get_query(const std::string& target, std::ostringstream& s) {
  // Only a path is a query: the tests that look for a text anywhere must not see anything else.
  if (!target.empty() && target[0] == '/' && known_query(target, s)) return;
  out::notice("GET UNKNOWN QUERY: " + mask_http_secret(target));
  set_error(s);
}

}  // namespace quorvane
