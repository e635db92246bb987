#include "http/http_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/disk_list.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

std::vector<std::string> lsblk_mount_points() {
  std::vector<std::string> points;
  for (UsbDisk& disk : usb_disks(list_block_devices()))
    points.push_back(std::move(disk.mountpoint));
  return points;
}

// The lister set_mount_lister chose; nullptr: lsblk.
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
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

DiskDir::DiskDir(const std::string& mount_point) : path_(mount_point) {
  const int fd = open(path_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM)
      out::notice("disk " + path_ + " cannot be opened: " + std::strerror(errno));
    return;
  }
  // The descriptor must be the directory the listing names, reached without a link anywhere on
  // the path: the canonical form of the path is the path itself and names this very directory.
  char real[PATH_MAX];
  struct stat opened {
  }, named{};
  if (realpath(path_.c_str(), real) == nullptr || path_ != real || fstat(fd, &opened) != 0 ||
      stat(real, &named) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    close(fd);
    return;
  }
  fd_ = fd;
}

DiskDir::~DiskDir() {
  if (fd_ >= 0) close(fd_);
}

bool DiskDir::in_the_way(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool DiskDir::holds(const std::string& name) const {
  struct stat st {};
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

DiskDir::Result DiskDir::write_once(const std::string& name, const std::string& text,
                                    int& err) const {
  // No link is followed, a pipe cannot block the open, and only a regular file is written.
  const int fd = openat(fd_, name.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return errno == ELOOP ? refused : failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refused;
  }
  bool ok = ftruncate(fd, 0) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // A full disk must not pass for a written file.
  if (close(fd) != 0) ok = false;
  return ok ? written : failed;
}

DiskDir::Result DiskDir::write(const std::string& name, const std::string& text, bool retry) const {
  if (fd_ < 0 || !is_plain_file_name(name) || in_the_way(name)) return refused;
  int err = 0;
  Result r = write_once(name, text, err);
  if (r == failed && retry) {
    unlinkat(fd_, name.c_str(), 0);
    err = 0;
    r = write_once(name, text, err);
  }
  // A stick the desktop mounted for another user, or read-only: for us it is not there.
  if (r == failed && (err == EACCES || err == EPERM || err == EROFS)) {
    out::notice("disk " + path_ + " cannot be written: " + std::strerror(err) +
                ", nothing written");
    return refused;
  }
  if (r == failed) out::notice("error write file " + path_ + "/" + name);
  return r;
}

}  // namespace quorvane
