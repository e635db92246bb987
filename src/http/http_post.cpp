// POST uploads, carried out after the answer has been sent.
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cry_package.h"
#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "http/http_disks.h"
#include "http/http_history.h"
#include "http/http_mask.h"
#include "http/http_parser.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

constexpr size_t kCipherBlock = 8;

void config_upload(int32_t cmd, const parsing_result& r) {
  if (r.content.empty()) return;
  std::vector<uint8_t> bytes;
  str_to_bin(r.content, bytes);
  if (r.path.find(".cry") == std::string::npos) {
    parser().load_cfg(std::string(bytes.begin(), bytes.end()), cmd == 6);
    note_staged(cmd == 6 ? "template" : "import");
    return;
  }
  const size_t header = get_cry_header_len(bytes);
  if (header == 0 || (bytes.size() - header) % kCipherBlock != 0) {
    out::notice("Wrong format CRY-file");
    return;
  }
  parser().wait_package_password(
      std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()));
}

void file_upload(int32_t cmd, const parsing_result& r) {
  const bool flag = cmd == 73;
  const size_t drive_at = r.path.rfind("&drive=");
  if (drive_at == std::string::npos) {
    if (r.content.empty()) return;
    record_firmware(r.content.size());
    if (!parser().firmware_to_dev(flag, std::vector<uint8_t>(r.content.begin(), r.content.end())))
      record_firmware_outcome("failed", "the image was not taken for sending");
    return;
  }
  const size_t dir_at = drive_at + 7;
  const size_t file_at = r.path.rfind("&file=");
  std::string dir, name;
  if (file_at != std::string::npos) {
    dir = r.path.substr(dir_at, file_at >= dir_at ? file_at - dir_at : std::string::npos);
    name = r.path.substr(file_at + 6);
  } else if (cmd == 73) {
    out::notice("no &file=");
    return;
  } else {
    dir = r.path.substr(dir_at);
    name = "V_FIRM.bin";
  }
  dir = txt_to_utf8_proc(dir);
  name = txt_to_utf8_proc(name);
  // Only a plain file on a disk the listing offers right now: the bridge may run as root.
  if (!is_usb_mount_point(dir)) {
    out::notice("not a USB disk, nothing written: " + dir);
    return;
  }
  if (!is_plain_file_name(name)) {
    out::notice("wrong file name, nothing written: " + name);
    return;
  }
  // Nor through a link on the stick, which could lead anywhere.
  if (DiskDir(dir).write(name, r.content) == DiskDir::refused)
    out::notice("not a USB disk, nothing written: " + dir);
}

}  // namespace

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

static const char* const kConfigSet = "/tuning/device?id=-1&configset";

void settle_post_answer(parsing_result& r, std::string& answer) {
  if (r.path != kConfigSet) return;
  r.path.clear();
  if (parser().json_to_cfg(r.content) != 0) return;
  std::ostringstream s;
  set_response_json(s, json_error);
  answer = s.str();
}

void parse_post_query(parsing_result& r) {
  if (r.path == kConfigSet && !r.content.empty()) {
    parser().json_to_cfg(r.content);
    note_staged("configuration");
    return;
  }
  const int32_t cmd = parse_command(r.path);
  if (cmd < 1) {
    out::notice("POST UNKNOWN QUERY: " + mask_http_secret(r.path));
    return;
  }
  switch (cmd) {
    case 4:
    case 6: config_upload(cmd, r); break;
    case 71:
    case 73: file_upload(cmd, r); break;
    default: break;
  }
}

}  // namespace quorvane
