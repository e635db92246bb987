// Connection and panel commands of the GET interface.
#include "http/http_commands.h"

#include <array>
#include <cstdio>
#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_commands_cfg.h"
#include "link/engine.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"

namespace quorvane {

namespace {

// Polls with "&continue" answered while the panel has not decided yet.
constexpr uint64_t kPassPolls = 11;

// The length is passed explicitly, so the bytes need no terminating zero.
void queue_text(const std::string& text) {
  queue.cmd_to_dev(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// "~" and the length digits of a text packet, at least four of them.
std::string packet_start(size_t length) {
  char buf[32];
  // Four digits are a minimum, not a limit: 18 gives "~0018" and 12345 gives "~12345".
  std::snprintf(buf, sizeof buf, "~%04zu", length);
  return buf;
}

// Queues the template chosen by the value's length (index 0, 1, 2); nullptr entries refuse.
bool queue_by_length(const std::string& value, const std::array<const Pk7Template*, 3>& by_len) {
  if (value.size() > 2 || by_len[value.size()] == nullptr) return false;
  queue_template(*by_len[value.size()], value);
  return true;
}

}  // namespace

void queue_template(const Pk7Template& t, const std::string& value) {
  const Packet p = fill_template(t, value.c_str());
  queue.cmd_to_dev(p.data(), p.size());
}

const char* connect_cmd(const Query& q) {
  const std::string& target = q.target;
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
    answer_error_descr(q.reply, err_con_port);
    return nullptr;
  }
  parser().clear();
  set_history_port(com);
  parser().authorized = false;
  queue_template(cmd_sf);
  return json_ok;
}

namespace {

// Gives ok once the panel has authorized, continue while a queued password is undecided, and an
// error otherwise. Success also resets the password state, so the next login starts fresh.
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

}  // namespace

const char* password_cmd(const Query& q) {
  // While an encrypted package waits for its password, the password is the package's.
  if (parser().package_waiting()) return decrypt_cmd(q);
  const std::string& target = q.target;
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

const char* pass_packet_cmd(const Query& q) {
  std::string pass;
  if (!cmd_param(q.target, "&pass=", pass)) return json_error;
  if (pass.size() != 6 && pass.size() != 64) return json_error;
  queue_text(packet_start(pass.size() + 12) + "FPS-" + pass + "\r\nec\x7f");
  return json_ok;
}

const char* free_packet_cmd(const Query& q) {
  std::string text;
  if (!cmd_param(q.target, "&text=", text)) return json_error;
  if (text.size() + 5 > kMaxBody) return json_error;
  queue_text(packet_start(text.size() + 5) + "F" + text + "\x7f");
  return json_ok;
}

const char* speed_cmd(const Query& q) {
  std::string v;
  if (!cmd_param(q.target, q.route.param, v)) return json_error;
  if (v.empty()) return json_error;
  queue_template(cmd_ep, v.substr(0, 1));
  return json_ok;
}

const char* sized_packet_cmd(const Query& q) {
  std::string v;
  if (!cmd_param(q.target, q.route.param, v)) return json_error;
  return queue_by_length(v, q.route.by_length) ? json_ok : json_error;
}

const char* restart_cmd(const Query&) {
  send_re = true;
  return json_ok;
}

const char* read_cfg_cmd(const Query& q) {
  // A read empties the pending settings, and the write in flight is still draining them.
  if (!parser().start_cfg_read()) return answer_error_descr(q.reply, err_writing), nullptr;
  return json_ok;
}

const char* log_read_cmd(const Query&) {
  parser().start_log_read();
  return json_ok;
}

const char* log_stop_cmd(const Query&) {
  parser().stop_log_read();
  return json_ok;
}

const char* journal_read_cmd(const Query&) {
  parser().start_journal_read();
  return json_ok;
}

}  // namespace quorvane
