// The route table and the one way from a request to its handler.
#include "http/http_routes.h"

#include <string_view>
#include <utility>

#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_commands.h"
#include "http/http_commands_cfg.h"
#include "http/http_get.h"
#include "http/http_history.h"
#include "http/http_mask.h"
#include "http/http_post.h"
#include "link/engine.h"
#include "util/out.h"

namespace quorvane {

namespace {

constexpr Method kGet = Method::get;
constexpr Method kPost = Method::post;

// Named queries are tried in this order, and the first that matches answers: a `contains` or
// `starts` row matches targets a later row would take too. Commands are found by number.
// clang-format off
const Route kRoutes[] = {
    // Commands.
    {.method = kGet, .command = 1, .handler = template_cmd},
    {.method = kGet, .command = 5, .handler = export_cmd},
    {.method = kGet, .command = 11, .handler = connect_cmd},
    {.method = kGet, .command = 12, .handler = password_cmd},
    {.method = kGet, .command = 13, .packet = &cmd_ul_2, .recorded = true},
    {.method = kGet, .command = 14, .packet = &cmd_ul_1, .recorded = true},
    {.method = kGet, .command = 21, .handler = restart_cmd, .packet = &cmd_re, .recorded = true},
    {.method = kGet, .command = 22, .handler = restart_cmd, .packet = &cmd_fr, .recorded = true},
    {.method = kGet, .command = 23, .handler = pass_packet_cmd, .recorded = true},
    {.method = kGet, .command = 31, .handler = write_cfg_cmd,
     .needs_port = true, .refused_while_writing = true},
    {.method = kGet, .command = 32, .handler = read_cfg_cmd,
     .needs_port = true, .refused_while_writing = true},
    {.method = kGet, .command = 41, .handler = speed_cmd, .param = "&speed=", .recorded = true},
    {.method = kGet, .command = 42, .packet = &cmd_ad, .recorded = true},
    {.method = kGet, .command = 43, .handler = sized_packet_cmd, .param = "&ext=",
     .by_length = {&cmd_er, &cmd_efx, &cmd_efxx}, .recorded = true},
    {.method = kGet, .command = 44, .handler = sized_packet_cmd, .param = "&ext=",
     .by_length = {&cmd_er, &cmd_eax, &cmd_eaxx}, .recorded = true},
    {.method = kGet, .command = 45, .handler = sized_packet_cmd, .param = "&radio=",
     .by_length = {nullptr, &xxpgN_1, &xxpgNN_1}, .recorded = true},
    {.method = kGet, .command = 46, .packet = &xxpg1_0, .recorded = true},
    {.method = kGet, .command = 51, .handler = sized_packet_cmd, .param = "&ok=",
     .by_length = {nullptr, &kkN_1, nullptr}, .recorded = true},
    {.method = kGet, .command = 52, .handler = sized_packet_cmd, .param = "&ok=",
     .by_length = {nullptr, &kkN_0, nullptr}, .recorded = true},
    {.method = kGet, .command = 61, .handler = sized_packet_cmd, .param = "&zona=",
     .by_length = {nullptr, &ss1_x, nullptr}, .recorded = true},
    {.method = kGet, .command = 62, .handler = sized_packet_cmd, .param = "&zona=",
     .by_length = {nullptr, &ss2_x, nullptr}, .recorded = true},
    {.method = kGet, .command = 63, .handler = sized_packet_cmd, .param = "&part=",
     .by_length = {nullptr, &kt_N, nullptr}, .recorded = true},
    {.method = kGet, .command = 72},
    {.method = kGet, .command = 74},
    {.method = kGet, .command = 81, .handler = log_read_cmd},
    {.method = kGet, .command = 82, .handler = log_stop_cmd},
    {.method = kGet, .command = 83, .packet = &cmd_dl, .recorded = true},
    {.method = kGet, .command = 84, .handler = download_cmd},
    {.method = kGet, .command = 91, .handler = journal_read_cmd},
    {.method = kGet, .command = 92, .handler = download_cmd},
    {.method = kGet, .command = 100, .handler = free_packet_cmd, .recorded = true},

    // Named queries and pages.
    {.method = kGet, .handler = status_query, .name = "statusdevice"},
    {.method = kGet, .handler = update_query, .name = "updatestatus"},
    {.method = kGet, .handler = writes_query, .name = "configwrites"},
    {.method = kGet, .handler = silence_query, .name = "silence"},
    {.method = kGet, .handler = port_state_query, .name = "portstate"},
    {.method = kGet, .handler = firmware_query, .name = "firmwarestate"},
    {.method = kGet, .handler = write_state_query, .name = "writestate"},
    {.method = kGet, .handler = history_list, .name = "history"},
    {.method = kGet, .handler = history_list, .name = "history&", .match = Match::starts},
    {.method = kGet, .handler = history_record, .name = "historyrecord=", .match = Match::starts},
    {.method = kGet, .handler = history_csv, .name = "historycsv=", .match = Match::starts},
    {.method = kGet, .handler = history_backup, .name = "historybackup=", .match = Match::starts},
    {.method = kGet, .handler = history_load, .name = "historyload=", .match = Match::starts},
    {.method = kGet, .handler = history_again, .name = "historyagain=", .match = Match::starts},
    {.method = kGet, .handler = config_query, .name = "configstate=", .match = Match::contains},
    {.method = kGet, .handler = events_query, .name = "getmessage"},
    {.method = kGet, .handler = log_query, .name = "getlog&record=", .match = Match::log_page},
    {.method = kGet, .handler = version_query, .name = "version=", .match = Match::contains},
    {.method = kGet, .handler = disk_query, .name = "getdisk", .match = Match::contains},
    {.method = kGet, .handler = index_page, .name = "/", .match = Match::path},
    {.method = kGet, .handler = index_page, .name = "/index.html", .match = Match::path},
    {.method = kGet, .handler = exit_query, .name = "exit"},
    {.method = kGet, .handler = scenario_page, .name = "/scenario/index.html",
     .match = Match::path},
    {.method = kGet, .handler = port_info_query, .name = "portinfo"},
    {.method = kGet, .handler = templates_query, .name = "templates"},

    // Uploads.
    {.method = kPost, .command = 2, .handler = cfg_file_cmd},
    {.method = kPost, .command = 3, .handler = cfg_file_cmd},
    {.method = kPost, .command = 4, .handler = config_upload, .run = Run::after_answer},
    {.method = kPost, .command = 6, .handler = config_upload, .run = Run::after_answer},
    {.method = kPost, .command = 71, .handler = file_upload, .run = Run::after_answer},
    {.method = kPost, .command = 73, .handler = file_upload, .run = Run::after_answer},
    {.method = kPost, .handler = configset, .name = "configset", .run = Run::before_answer},
};
// clang-format on

bool matches(const Route& r, const std::string& target) {
  const std::string_view t(target);
  if (r.match == Match::path) return t == r.name;
  const bool query_start = t.starts_with(kQueryPrefix);
  const std::string_view rest = query_start ? t.substr(kQueryPrefix.size()) : std::string_view();
  switch (r.match) {
    case Match::whole: return query_start && rest == r.name;
    case Match::starts: return query_start && rest.starts_with(r.name);
    case Match::contains:
    case Match::log_page: {
      if (t.find(std::string(kQueryPrefix) + r.name) == std::string_view::npos) return false;
      if (r.match == Match::contains) return true;
      // The page, "start&name=count", follows the first "record=".
      return t.find('&', t.find("record=") + 7) != std::string_view::npos;
    }
    case Match::path: break;
  }
  return false;
}

// Runs the row's handler and writes the envelope it answers with.
void run(const Route& r, const std::string& target, const std::string& body,
         std::ostringstream& s) {
  if (r.needs_port && dev_no_valid()) return answer_error_descr(s, err_con_port);
  if (r.refused_while_writing && parser().write_under_way())
    return answer_error_descr(s, err_writing);
  if (r.packet) queue_template(*r.packet);
  const char* answer = r.handler ? r.handler({r, target, body, s}) : json_ok;
  if (!answer) return;
  if (answer == json_ok && r.recorded) record_command(r.command, target);
  answer_json(s, answer);
}

void unknown(const char* method, const std::string& target) {
  out::notice(std::string(method) + " UNKNOWN QUERY: " + mask_http_secret(target));
}

const std::string kNoBody;

}  // namespace

std::span<const Route> route_table() { return kRoutes; }

const Route* find_route(Method method, const std::string& target) {
  const int32_t cmd = parse_command(target);
  for (const Route& r : kRoutes) {
    if (r.method != method) continue;
    if (cmd > 0 ? r.command == cmd : !r.command && matches(r, target)) return &r;
  }
  return nullptr;
}

void route_get(const std::string& target, std::ostringstream& s) {
  // Only a path is a query: the tests that look for a text anywhere must not see anything else.
  if (!target.empty() && target[0] == '/') {
    if (const Route* r = find_route(Method::get, target)) return run(*r, target, kNoBody, s);
    // A command that is none of the rows is answered, not taken for a file.
    if (parse_command(target) > 0) return answer_json(s, json_error);
    if (serve_static(target, s)) return;
  }
  unknown("GET", target);
  set_error(s);
}

int32_t route_post(parsing_result& r, std::ostringstream& s, int32_t missing) {
  // Not a path: no query and no file; the notice comes after the answer, as for any unknown one.
  if (r.target.empty() || r.target[0] != '/') {
    r.content.clear();
    set_error(s);
    r.path = r.target;
    return 0;
  }
  const Route* row = find_route(Method::post, r.target);
  // A command that is no upload is refused, and nothing is kept for later.
  if ((row && row->run == Run::at_once) || (!row && parse_command(r.target) > 0)) {
    r.content.clear();
    if (row)
      run(*row, r.target, kNoBody, s);
    else
      answer_json(s, json_error);
    return 0;
  }
  // The rest is answered ok at once and carried out with its whole body; an unknown one then
  // only gets its notice.
  r.path = r.target;
  answer_json(s, json_ok);
  return missing;
}

void settle_post(parsing_result& r, std::string& answer) {
  const Route* row = r.path.empty() ? nullptr : find_route(Method::post, r.path);
  if (!row || row->run != Run::before_answer) return;
  r.path.clear();
  std::ostringstream s;
  run(*row, r.target, r.content, s);
  answer = std::move(s).str();
}

void carry_out_post(const parsing_result& r) {
  const Route* row = find_route(Method::post, r.path);
  if (row && row->run == Run::after_answer) {
    std::ostringstream answered;  // the client has had its answer
    return run(*row, r.path, r.content, answered);
  }
  if (parse_command(r.path) < 1) unknown("POST", r.path);
}

}  // namespace quorvane
