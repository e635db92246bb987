// Which paths the disk commands may write to.
#pragma once
#include <string>
#include <vector>

// Mount points of the mounted first partitions of USB disks, as the disk listing offers them
// (lister escapes decoded, backslashes single).
std::vector<std::string> usb_mount_points();

// Replaces the lister behind usb_mount_points (nullptr restores lsblk); for tests.
using MountLister = std::vector<std::string> (*)();
void set_mount_lister(MountLister lister);

// True when `dir` is exactly one of the current USB mount points.
bool is_usb_mount_point(const std::string& dir);
// A name without any directory part: not empty, no "/", no zero byte, not "." or "..".
bool is_plain_file_name(const std::string& name);
// Writes once more after deleting the file; false (with the notice "error write file ") when
// both tries fail.
bool write_file_retry(const std::string& name, const std::string& text);
