// POST uploads and the configuration handed to the page.
#include "http/http_post.h"

#include <sstream>
#include <string>
#include <vector>

#include "crypto/cry_package.h"
#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_disks.h"
#include "http/http_history.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

constexpr size_t kCipherBlock = 8;

}  // namespace

const char* config_upload(const Query& q) {
  const int32_t cmd = q.route.command;
  if (q.body.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  str_to_bin(q.body, bytes);
  if (q.target.find(".cry") == std::string::npos) {
    parser().load_cfg(std::string(bytes.begin(), bytes.end()), cmd == 6);
    note_staged(cmd == 6 ? "template" : "import");
    return nullptr;
  }
  const size_t header = get_cry_header_len(bytes);
  if (header == 0 || (bytes.size() - header) % kCipherBlock != 0) {
    out::notice("Wrong format CRY-file");
    return nullptr;
  }
  parser().wait_package_password(
      std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()));
  return nullptr;
}

const char* file_upload(const Query& q) {
  const int32_t cmd = q.route.command;
  const std::string& path = q.target;
  const std::string& content = q.body;
  const bool flag = cmd == 73;
  const size_t drive_at = path.rfind("&drive=");
  if (drive_at == std::string::npos) {
    if (content.empty()) return nullptr;
    record_firmware(content.size());
    if (!parser().firmware_to_dev(flag, std::vector<uint8_t>(content.begin(), content.end())))
      record_firmware_outcome("failed", "the image was not taken for sending");
    return nullptr;
  }
  const size_t dir_at = drive_at + 7;
  const size_t file_at = path.rfind("&file=");
  std::string dir, name;
  if (file_at != std::string::npos) {
    dir = path.substr(dir_at, file_at >= dir_at ? file_at - dir_at : std::string::npos);
    name = path.substr(file_at + 6);
  } else if (cmd == 73) {
    out::notice("no &file=");
    return nullptr;
  } else {
    dir = path.substr(dir_at);
    name = "V_FIRM.bin";
  }
  dir = txt_to_utf8_proc(dir);
  name = txt_to_utf8_proc(name);
  // Only a plain file on a disk the listing offers right now: the bridge may run as root.
  if (!is_usb_mount_point(dir)) {
    out::notice("not a USB disk, nothing written: " + dir);
    return nullptr;
  }
  if (!is_plain_file_name(name)) {
    out::notice("wrong file name, nothing written: " + name);
    return nullptr;
  }
  // Nor through a link on the stick, which could lead anywhere.
  if (DiskDir(dir).write(name, content) == DiskDir::refused)
    out::notice("not a USB disk, nothing written: " + dir);
  return nullptr;
}

// Undoes UTF-8 for code points up to 0xFF and appends to `out`: C2 A9 gives A9, C3 A9 gives A9 |
// 40 = E9, and ASCII passes unchanged.
void str_to_bin(const std::string& text, std::vector<uint8_t>& out) {
  bool high = false;
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b == 0xC2) continue;
    if (b == 0xC3) {
      high = true;
      continue;
    }
    out.push_back(high ? static_cast<uint8_t>(b | 0x40) : b);
    high = false;
  }
}

// Edited settings are taken before the answer, which says whether the body gave any.
const char* configset(const Query& q) {
  return parser().json_to_cfg(q.body) != 0 ? json_ok : json_error;
}

const char* cfg_file_cmd(const Query& q) {
  std::string file;
  parser().cfg_to_file(file, q.route.command == 3);
  set_response_cfg_file(q.reply, file);
  return nullptr;
}

}  // namespace quorvane
