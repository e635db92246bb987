// Configuration and file commands of the GET interface.
#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_cmd_util.h"
#include "http/http_disks.h"
#include "http/http_history.h"
#include "http/http_parser.h"
#include "link/engine.h"
#include "util/data_dirs.h"
#include "util/out.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

const char* const err_armed = "Запись в прибор невозможна, т.к. он находится во взятом состоянии";
const char* const err_no_disk = "Выбранный диск не подключён";

const char* template_cmd(const std::string& target) {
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

const char* decrypt_cmd(const std::string& target) {
  std::string pass;
  if (!cmd_param(target, "&pass=", pass)) return json_error;
  size_t cont = pass.rfind("&continue");
  if (cont != std::string::npos) pass.erase(cont);
  if (!parser().open_package(pass)) return json_error;
  note_staged("package");
  return json_ok;
}

void export_cmd(const std::string& target, std::ostringstream& s) {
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

// "&verify=0" skips the read-back of the written settings; nothing else does.
void write_cfg_cmd(const std::string& target, std::ostringstream& s) {
  if (dev_no_valid()) return answer_error_descr(s, err_con_port);
  // Its settings are still pending until acknowledged: a second write would send them twice.
  if (parser().write_under_way()) return answer_error_descr(s, err_writing);
  std::string verify;
  const bool skip = cmd_param(target, "&verify=", verify) && begins(verify, "0");
  // Recorded before the first packet, or not written at all.
  if (!history_ready_for_write()) return answer_error_descr(s, err_no_history);
  parser().start_cfg_write(!skip);
  answer_json(s, json_ok);
}

void download_cmd(int32_t cmd, const std::string& target, std::ostringstream& s) {
  std::string name;
  if (!cmd_param(target, "&name=", name)) return answer_json(s, json_error);
  std::string text;
  if (cmd == 84)
    parser().dev_log_to_file(text);
  else
    parser().dev_events_to_file(text);
  set_response_events_file(s, text, name);
}

}  // namespace

bool parse_cfg_cmd_query(int32_t cmd, const std::string& target, std::ostringstream& s) {
  switch (cmd) {
    case 1: answer_json(s, template_cmd(target)); return true;
    case 5: export_cmd(target, s); return true;
    case 12:
      if (!parser().package_waiting()) return false;
      answer_json(s, decrypt_cmd(target));
      return true;
    case 31: write_cfg_cmd(target, s); return true;
    case 84:
    case 92: download_cmd(cmd, target, s); return true;
    default: return false;
  }
}

}  // namespace quorvane
