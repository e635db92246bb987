#include "http/http_disks.h"

#include <atomic>
#include <cstdio>

#include "device/dev_parser.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace {

std::vector<std::string> lsblk_mount_points() {
  std::vector<std::string> points;
  for (const dev_record& part : usb_first_partitions(list_block_devices()))
    points.push_back(txt_to_utf8(part.mountpoint));
  return points;
}

std::atomic<MountLister> mount_lister{nullptr};

}  // namespace

std::vector<std::string> usb_mount_points() {
  MountLister lister = mount_lister.load();
  return lister != nullptr ? lister() : lsblk_mount_points();
}

void set_mount_lister(MountLister lister) { mount_lister = lister; }

bool is_usb_mount_point(const std::string& dir) {
  for (const std::string& point : usb_mount_points())
    if (point == dir) return true;
  return false;
}

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool write_file_retry(const std::string& name, const std::string& text) {
  if (write_file(name.c_str(), text)) return true;
  std::remove(name.c_str());
  if (write_file(name.c_str(), text)) return true;
  put_notice("error write file " + name);
  return false;
}
