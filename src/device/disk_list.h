// The USB disks the block device lister reports, and the disk list document made of them.
#pragma once
#include <string>
#include <vector>

namespace quorvane {

// One line of the block device lister.
struct dev_record {
  std::string name, label, tran, type, mountpoint;
  void get(const std::string& line);
};
// The disk list document for the lister's records, in listing order.
std::string disks_to_json(const std::vector<dev_record>& records);
// The lister's records in listing order (empty when it cannot run), and of those the mounted first
// partitions of USB disks, in the order the disks are listed.
std::vector<dev_record> list_block_devices();
std::vector<dev_record> usb_first_partitions(const std::vector<dev_record>& records);
// Those partitions as the listing offers them, in UTF-8 with the lister's escapes decoded: a label
// that is not valid UTF-8 is read as Windows-1251, a mount point that is not is left out with a
// notice.
struct UsbDisk {
  std::string mountpoint, label;
};
std::vector<UsbDisk> usb_disks(const std::vector<dev_record>& records);

}  // namespace quorvane
