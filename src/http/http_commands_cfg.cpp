// Configuration and file commands of the GET interface.
#include "http/http_commands_cfg.h"

#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_disks.h"
#include "http/http_history.h"
#include "http/http_post.h"
#include "link/engine.h"
#include "util/data_dirs.h"
#include "util/out.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Sent when the chosen drive holds a lock.txt.
const char* const err_armed = "Запись в прибор невозможна, т.к. он находится во взятом состоянии";
const char* const err_no_disk = "Выбранный диск не подключён";

void export_to(const std::string& target, std::ostringstream& s) {
  std::string drive;
  if (!cmd_param(target, "&drive=", drive)) return answer_json(s, json_error);
  drive = txt_to_utf8_proc(drive);
  // Only a disk the listing offers right now is written or even looked at: a lock test anywhere
  // else would tell any local user what the folders of the bridge's user hold.
  if (!is_usb_mount_point(drive)) return answer_error_descr(s, err_no_disk);
  const DiskDir disk(drive);
  if (!disk.is_open()) return answer_error_descr(s, err_no_disk);
  // An armed panel is reported before anything is written.
  if (disk.holds("lock.txt")) return answer_error_descr(s, err_armed);
  // Nor through a link on the stick, which could lead anywhere: such a disk is refused whole.
  if (disk.in_the_way("clock.txt") || disk.in_the_way("CONFIG.INI"))
    return answer_error_descr(s, err_no_disk);
  if (disk.write("clock.txt", "", false) == DiskDir::refused)
    return answer_error_descr(s, err_no_disk);
  std::string text;
  parser().cfg_to_file(text, false);
  switch (disk.write("CONFIG.INI", text)) {
    case DiskDir::written: return answer_json(s, json_ok);
    case DiskDir::failed: return answer_json(s, json_error);
    case DiskDir::refused: return answer_error_descr(s, err_no_disk);
  }
}

}  // namespace

const char* template_cmd(const Query& q) {
  const std::string& target = q.target;
  std::string type;
  if (!cmd_param(target, "&devtype=", type)) return json_error;
  to_upper_ascii(type);
  const std::string name = devs_dir + "/" + type + ".ini";
  std::string text;
  // Only plain model names below devs/ are templates.
  bool plain = type.find('/') == std::string::npos && type.find("..") == std::string::npos;
  if (!plain || !read_file_below(devs_dir, type + ".ini", text)) {
    out::notice("cmd 1: no read file " + name);
    return json_error;
  }
  parser().load_cfg(text, false);
  note_staged("template");
  return json_ok;
}

const char* decrypt_cmd(const Query& q) {
  const std::string& target = q.target;
  std::string pass;
  if (!cmd_param(target, "&pass=", pass)) return json_error;
  size_t cont = pass.rfind("&continue");
  if (cont != std::string::npos) pass.erase(cont);
  if (!parser().open_package(pass)) return json_error;
  note_staged("package");
  return json_ok;
}

const char* export_cmd(const Query& q) {
  export_to(q.target, q.reply);
  return nullptr;
}

// "&verify=0" skips the read-back of the written settings; nothing else does.
const char* write_cfg_cmd(const Query& q) {
  const std::string& target = q.target;
  std::ostringstream& s = q.reply;
  std::string verify;
  const bool skip = cmd_param(target, "&verify=", verify) && begins(verify, "0");
  // Recorded before the first packet, or not written at all.
  if (!history_ready_for_write()) return answer_error_descr(s, err_no_history), nullptr;
  parser().start_cfg_write(!skip);
  return json_ok;
}

const char* download_cmd(const Query& q) {
  std::string name;
  if (!cmd_param(q.target, "&name=", name)) return json_error;
  std::string text;
  if (q.route.command == 84)
    parser().dev_log_to_file(text);
  else
    parser().dev_events_to_file(text);
  set_response_events_file(q.reply, text, name);
  return nullptr;
}

}  // namespace quorvane
