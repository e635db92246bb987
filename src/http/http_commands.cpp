// Connection and panel commands of the GET interface.
#include <cstdio>
#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_cmd_util.h"
#include "http/http_history.h"
#include "http/http_parser.h"
#include "link/engine.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"

namespace quorvane {

namespace {

// Polls with "&continue" answered while the panel has not decided yet.
constexpr uint64_t kPassPolls = 11;

void queue_packet(const Packet& p) { queue.cmd_to_dev(p.data(), p.size()); }

void queue_template(const Pk7Template& t, const std::string& value = "") {
  queue_packet(fill_template(t, value.c_str()));
}

void queue_text(const std::string& text) {
  queue.cmd_to_dev(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// "~" and the length digits of a text packet, at least four of them.
std::string packet_start(size_t length) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "~%04zu", length);
  return buf;
}

// Queues the template chosen by the value's length (index 0, 1, 2); nullptr entries refuse.
bool queue_by_length(const std::string& value, const Pk7Template* t0, const Pk7Template* t1,
                     const Pk7Template* t2) {
  const Pk7Template* by_len[] = {t0, t1, t2};
  if (value.size() > 2 || by_len[value.size()] == nullptr) return false;
  queue_template(*by_len[value.size()], value);
  return true;
}

const char* connect_cmd(const std::string& target, std::ostringstream& s) {
  std::string com;
  if (!cmd_param(target, "&com=", com)) {
    close_dev();
    parser().clear();
    set_history_port("");
    return json_ok;
  }
  // An empty port name is a broken request; the page still needs a readable answer.
  if (com.empty()) return json_error;
  if (!open_dev(com)) {
    answer_error_descr(s, err_con_port);
    return nullptr;
  }
  parser().clear();
  set_history_port(com);
  parser().authorized = false;
  queue_template(cmd_sf);
  return json_ok;
}

const char* pass_decide() {
  if (parser().authorized) {
    queue.pass_queued = false;
    queue.pass_failed = false;
    queue.pass_polls = 0;
    return json_ok;
  }
  if (!queue.pass_failed && queue.pass_queued) return json_continue;
  return json_error;
}

const char* password_cmd(const std::string& target) {
  std::string pass;
  if (!cmd_param(target, "&pass=", pass)) return json_error;
  if (target.find("&continue") == std::string::npos) {
    queue.pass_queued = queue.add_pass(pass);
    queue.pass_failed = false;
    queue.pass_polls = 0;
    return pass_decide();
  }
  if (queue.pass_polls < kPassPolls) {
    ++queue.pass_polls;
    return pass_decide();
  }
  queue.pass_polls = 0;
  queue.pass_failed = true;
  return parser().authorized ? pass_decide() : json_error;
}

const char* pass_packet_cmd(const std::string& target) {
  std::string pass;
  if (!cmd_param(target, "&pass=", pass)) return json_error;
  if (pass.size() != 6 && pass.size() != 64) return json_error;
  queue_text(packet_start(pass.size() + 12) + "FPS-" + pass + "\r\nec\x7f");
  return json_ok;
}

const char* free_packet_cmd(const std::string& target) {
  std::string text;
  if (!cmd_param(target, "&text=", text)) return json_error;
  if (text.size() + 5 > kMaxBody) return json_error;
  queue_text(packet_start(text.size() + 5) + "F" + text + "\x7f");
  return json_ok;
}

// The commands that only queue a packet chosen by their parameter's length.
const char* param_cmd(int32_t cmd, const std::string& target) {
  const char* key = nullptr;
  switch (cmd) {
    case 41: key = "&speed="; break;
    case 43:
    case 44: key = "&ext="; break;
    case 45: key = "&radio="; break;
    case 51:
    case 52: key = "&ok="; break;
    case 61:
    case 62: key = "&zona="; break;
    case 63: key = "&part="; break;
    default: return json_error;
  }
  std::string v;
  if (!cmd_param(target, key, v)) return json_error;
  bool queued = false;
  switch (cmd) {
    case 41:
      if (v.empty()) return json_error;
      queue_template(cmd_ep, v.substr(0, 1));
      queued = true;
      break;
    case 43: queued = queue_by_length(v, &cmd_er, &cmd_efx, &cmd_efxx); break;
    case 44: queued = queue_by_length(v, &cmd_er, &cmd_eax, &cmd_eaxx); break;
    case 45: queued = queue_by_length(v, nullptr, &xxpgN_1, &xxpgNN_1); break;
    case 51: queued = queue_by_length(v, nullptr, &kkN_1, nullptr); break;
    case 52: queued = queue_by_length(v, nullptr, &kkN_0, nullptr); break;
    case 61: queued = queue_by_length(v, nullptr, &ss1_x, nullptr); break;
    case 62: queued = queue_by_length(v, nullptr, &ss2_x, nullptr); break;
    case 63: queued = queue_by_length(v, nullptr, &kt_N, nullptr); break;
  }
  return queued ? json_ok : json_error;
}

// Commands that change what the panel does or holds; the history records each one sent.
bool changes_state(int32_t cmd) {
  switch (cmd) {
    case 13:
    case 14:
    case 21:
    case 22:
    case 23:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 51:
    case 52:
    case 61:
    case 62:
    case 63:
    case 83:
    case 100: return true;
    default: return false;
  }
}

// nullptr: the answer has already been written.
const char* run_cmd(int32_t cmd, const std::string& target, std::ostringstream& s) {
  switch (cmd) {
    case 11: return connect_cmd(target, s);
    case 12: return password_cmd(target);
    case 13: queue_template(cmd_ul_2); return json_ok;
    case 14: queue_template(cmd_ul_1); return json_ok;
    case 21:
      queue_template(cmd_re);
      send_re = true;
      return json_ok;
    case 22:
      queue_template(cmd_fr);
      send_re = true;
      return json_ok;
    case 23: return pass_packet_cmd(target);
    case 32:
      if (dev_no_valid()) {
        answer_error_descr(s, err_con_port);
        return nullptr;
      }
      // A read empties the pending settings, and the write in flight is still draining them.
      if (!parser().start_cfg_read()) {
        answer_error_descr(s, err_writing);
        return nullptr;
      }
      return json_ok;
    case 42: queue_template(cmd_ad); return json_ok;
    case 46: queue_template(xxpg1_0); return json_ok;
    case 72:
    case 74: return json_ok;
    case 81: parser().start_log_read(); return json_ok;
    case 82: parser().stop_log_read(); return json_ok;
    case 83: queue_template(cmd_dl); return json_ok;
    case 91: parser().start_journal_read(); return json_ok;
    case 100: return free_packet_cmd(target);
    default: return param_cmd(cmd, target);
  }
}

}  // namespace

void parse_cmd_query(int32_t cmd, const std::string& target, std::ostringstream& s) {
  if (parse_cfg_cmd_query(cmd, target, s)) return;
  const char* answer = run_cmd(cmd, target, s);
  if (!answer) return;
  if (answer == json_ok && changes_state(cmd)) record_command(cmd, target);
  answer_json(s, answer);
}

}  // namespace quorvane
