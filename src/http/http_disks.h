// Which paths the disk commands may write to.
#pragma once
#include <string>
#include <vector>

namespace quorvane {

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
// A listed USB mount point, opened as a directory only when the path resolves to itself (no
// symbolic link on the way), so that files are written in it by name and never elsewhere.
class DiskDir {
 public:
  enum Result { written, failed, refused };
  explicit DiskDir(const std::string& mount_point);
  ~DiskDir();
  DiskDir(const DiskDir&) = delete;
  DiskDir& operator=(const DiskDir&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // True when `name` in the directory exists as anything but a regular file (a symbolic link,
  // a directory, a device, a pipe): writing it could reach beyond the disk or hang.
  bool in_the_way(const std::string& name) const;
  // True when `name` in the directory is a regular file (a link there names nothing).
  bool holds(const std::string& name) const;
  // Writes `text` as the plain file `name` (is_plain_file_name), never through a link; on a
  // failure deletes the file and writes once more (with `retry`), then gives the notice
  // "error write file ". `refused` (nothing written) when the directory is not open, the name
  // is not plain, something other than a regular file or a directory is in the way, or the
  // disk may not be written by us (with a notice naming why).
  Result write(const std::string& name, const std::string& text, bool retry = true) const;

 private:
  // `err`: the open's errno when the file could not be opened.
  Result write_once(const std::string& name, const std::string& text, int& err) const;
  std::string path_;
  int fd_ = -1;
};

}  // namespace quorvane
