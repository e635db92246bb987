// The disk listing: the lister's lines, the USB disks among them, the document; and the record's
// query that answers with it.
#include "device/disk_list.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "device/dev_parser.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

void dev_record::get(const std::string& line) {
  name = get_parameter(line, "NAME=\"", "\"");
  label = get_parameter(line, "LABEL=\"", "\"");
  tran = get_parameter(line, "TRAN=\"", "\"");
  type = get_parameter(line, "TYPE=\"", "\"");
  mountpoint = get_parameter(line, "MOUNTPOINT=\"", "\"");
}

static void reap_child(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::vector<dev_record> list_block_devices() {
  std::vector<dev_record> records;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return records;
  const int log = open_log_file("error.log");
  const pid_t pid = spawn_program(
      {"lsblk", "-n", "-p", "-P", "-o", "NAME,LABEL,TRAN,TYPE,MOUNTPOINT"}, ends[1], log);
  close(ends[1]);
  if (log >= 0) close(log);
  FILE* pipe = pid != 0 ? fdopen(ends[0], "r") : nullptr;
  if (pipe == nullptr) {
    close(ends[0]);
    if (pid != 0) reap_child(pid);
    return records;
  }
  std::string line;
  auto flush = [&] {
    if (line.empty()) return;
    records.emplace_back().get(line);
    line.clear();
  };
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\n')
      flush();
    else
      line += char(c);
  }
  std::fclose(pipe);
  reap_child(pid);
  flush();
  return records;
}

// Only the mounted first partition of a USB disk is offered.
std::vector<dev_record> usb_first_partitions(const std::vector<dev_record>& records) {
  std::vector<dev_record> parts;
  for (const auto& disk : records) {
    if (disk.tran != "usb") continue;
    for (const auto& part : records)
      if (part.name == disk.name + "1" && !part.mountpoint.empty()) parts.push_back(part);
  }
  return parts;
}

std::vector<UsbDisk> usb_disks(const std::vector<dev_record>& records) {
  std::vector<UsbDisk> disks;
  for (const auto& part : usb_first_partitions(records)) {
    UsbDisk d{txt_to_utf8(part.mountpoint), txt_to_utf8(part.label)};
    // The interface names the disk back by its mount point; bytes it cannot hold in its text
    // would name another path, or none.
    if (!is_valid_utf8(d.mountpoint)) {
      out::notice("disk listing: mount point not valid UTF-8, left out: " + part.mountpoint);
      continue;
    }
    // FAT labels are written in the old code page of the system that named the stick.
    if (!is_valid_utf8(d.label)) d.label = cp1251_to_utf8(d.label);
    disks.push_back(std::move(d));
  }
  return disks;
}

std::string disks_to_json(const std::vector<dev_record>& records) {
  std::string text = "{\"result\":{\"disks\":[ ";
  bool first = true;
  for (const auto& disk : usb_disks(records)) {
    if (!first) text += ",";
    first = false;
    text += "{\"name\":\"" + json_escape_full(disk.mountpoint) + "\",\"label\":\"" +
            json_escape_full(disk.label) + "\"}";
  }
  return text + "]}}";
}

void DevParser::getdisk_to_json(std::string& text) { text = disks_to_json(list_block_devices()); }

}  // namespace quorvane
