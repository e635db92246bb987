// The serial port: open, close, read and write, raw mode, the exclusive lock, the silence clock.
#include "link/dev_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/pk7_mask.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

static const char* const kLabelOutSrc = " >>>PK7_OUT_SRC       ";
static const char* const kLabelInSrc = " <<<PK7_IN_SRC       ";

// ---------------------------------------------------------------- clock

static int64_t system_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SerialPort::SerialPort(PortEvents& events)
    : events_(events),
      wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      dev_clock(system_monotonic_ms) {}

void SerialPort::set_dev_clock(DevClock clock) { dev_clock = clock ? clock : system_monotonic_ms; }

void SerialPort::SetReadCount() { no_read_ms = dev_clock.load()(); }

// The reset time is read first: a reset by the main thread (a port being opened) between the two
// reads would otherwise lie after "now" and wrap into a huge silence that restarts the panel.
uint64_t SerialPort::GetReadCount() {
  const int64_t since = no_read_ms.load();
  const int64_t now = dev_clock.load()();
  return now > since ? uint64_t(now - since) : 0;
}

// ---------------------------------------------------------------- port

// The kernel's table of terminal drivers, one "name node major minors type" line each: a
// character device is a terminal when its numbers fall in one of these ranges. This is known
// before the device is opened, and opening some other devices as root already does something.
static bool tty_driver_has(dev_t rdev) {
  FILE* f = std::fopen("/proc/tty/drivers", "re");
  if (f == nullptr) return false;
  const unsigned maj = major(rdev), min = minor(rdev);
  bool found = false;
  char buf[256];
  while (!found && std::fgets(buf, sizeof buf, f) != nullptr) {
    std::vector<std::string> w;
    char* rest = nullptr;
    for (char* t = strtok_r(buf, " \t\n", &rest); t != nullptr;
         t = strtok_r(nullptr, " \t\n", &rest))
      w.emplace_back(t);
    if (w.size() < 5) continue;
    const std::string& range = w[w.size() - 2];
    if (unsigned(std::strtoul(w[w.size() - 3].c_str(), nullptr, 10)) != maj) continue;
    const size_t dash = range.find('-');
    const unsigned lo = unsigned(std::strtoul(range.c_str(), nullptr, 10));
    const unsigned hi = dash == std::string::npos
                            ? lo
                            : unsigned(std::strtoul(range.c_str() + dash + 1, nullptr, 10));
    found = min >= lo && min <= hi;
  }
  std::fclose(f);
  return found;
}

// Whether some process has this terminal as its controlling terminal (field 7 of its stat
// line). The kernel tells a session only to its own members, so every process is looked at.
static bool controls_some_session(dev_t rdev) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::string text;
    if (!read_file((std::string("/proc/") + e->d_name + "/stat").c_str(), text)) continue;
    const size_t name_end = text.rfind(')');  // the command name may hold blanks and ')'
    if (name_end == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    unsigned long tty_nr = 0;
    if (std::sscanf(text.c_str() + name_end + 1, " %c %ld %ld %ld %lu", &state, &ppid, &pgrp,
                    &session, &tty_nr) != 5 ||
        tty_nr == 0)
      continue;
    const unsigned maj = unsigned(tty_nr >> 8) & 0xFFF;
    const unsigned min = unsigned(tty_nr & 0xFF) | (unsigned(tty_nr >> 12) & 0xFFF00);
    found = maj == major(rdev) && min == minor(rdev);
  }
  closedir(d);
  return found;
}

// Terminals that stand for the user's own ones and never for a panel's adapter: /dev/tty,
// /dev/console, /dev/ptmx (whose open makes a new terminal) and the virtual consoles.
static bool never_a_port(dev_t rdev) {
  const unsigned maj = major(rdev), min = minor(rdev);
  return (maj == 5 && min <= 2) || (maj == 4 && min <= 63);
}

static std::string link_text(const std::string& link) {
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// "NAME (pid N)" of every process with the node of `path_fd` open, joined by ", "; our own
// descriptors `path_fd` and `skip` apart. Descriptors are compared by the name /proc gives them,
// which is read without touching the file (a stat could wait on a stuck file system).
static std::string holders_of(int path_fd, int skip) {
  std::string found;
  const std::string node = link_text("/proc/self/fd/" + std::to_string(path_fd));
  if (node.empty() || node[0] != '/') return found;
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  const long self = long(getpid());
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const long pid = std::strtol(e->d_name, nullptr, 10);
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    bool holds = false;
    while (!holds) {
      const dirent* f = readdir(fds);
      if (f == nullptr) break;
      if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
      const int n = int(std::strtol(f->d_name, nullptr, 10));
      if (pid == self && (n == path_fd || n == skip)) continue;
      holds = link_text(fd_dir + "/" + f->d_name) == node;
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    read_file((std::string("/proc/") + e->d_name + "/comm").c_str(), name);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!found.empty()) found += ", ";
    found += name + " (pid " + std::to_string(pid) + ")";
  }
  closedir(d);
  return found;
}

// Who is to join the dialout group: the caller of sudo when we run for one, else ourselves.
static std::string login_name() {
  if (getuid() == 0)
    if (const char* s = std::getenv("SUDO_USER"); s != nullptr && *s != '\0') return s;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  if (const char* s = std::getenv("LOGNAME")) return s;
  return "";
}

static int64_t ms_since(int64_t then) { return system_monotonic_ms() - then; }

// Checked on the opened descriptor, which is the node checked before the open: whether it is a
// terminal indeed and not our own, and, for a node that stands for another terminal (as /dev/tty0
// does), whether that one is a login's.
static bool serial_descriptor(int fd, const struct stat& st) {
  if (!isatty(fd)) return false;
  if (tcgetsid(fd) >= 0) return false;  // our own controlling terminal
  unsigned real = 0;
  return !(ioctl(fd, TIOCGDEV, &real) == 0 && dev_t(real) != st.st_rdev &&
           (never_a_port(real) || controls_some_session(real)));
}

// The same effect as "stty raw -echo", on the descriptor that holds the lock.
static bool set_raw_no_echo(int fd, const termios& before) {
  termios t = before;
  t.c_iflag = 0;
  t.c_oflag &= ~tcflag_t(OPOST);
  tcflag_t off = ISIG | ICANON | ECHO;
#ifdef XCASE
  off |= XCASE;
#endif
  t.c_lflag &= ~off;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSANOW: a line that takes nothing would make a drain wait for ever.
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

static bool same_node(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

void SerialPort::finish_open(int fd, const std::string& path, uint32_t settle_us) {
  // Writes wait in poll, with a deadline, never inside write.
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  ++port_generation;
  open_path = path;
  opened_ms = system_monotonic_ms();
  settle_until_ms = opened_ms + int64_t(settle_us / 1000);
  answered = false;
  error_path.clear();
  error_reason.clear();
  error_holders.clear();
  error_login.clear();
  USB = fd;
  SetReadCount();
  events_.line_opened();
  out::line("Open device (" + std::to_string(fd) + ") " + path);
}

enum Refusal { none, permission, busy, not_serial, failed };

static constexpr int kPortGone = -2;

// Opens the node checked through `path_fd` (never whatever the path names by now), checks the
// descriptor and locks it, then sets the line; the descriptor, or -1 and why. Under port_mutex.
int SerialPort::open_checked(int path_fd, const std::string& path, int& why, std::string& holders,
                             bool& raw) {
  struct stat before {};
  fstat(path_fd, &before);
  // Non-blocking: an adapter line without carrier must not hold the open. CLOEXEC: a child
  // started later (the browser) must not inherit the port and its lock.
  const std::string proc_path = "/proc/self/fd/" + std::to_string(path_fd);
  int fd = open(proc_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = errno == EACCES || errno == EPERM ? permission : errno == EBUSY ? busy : failed;
    if (why == busy) holders = holders_of(path_fd, -1);
    return -1;
  }
  if (fd == 0) {
    // 0 means "no port" everywhere, so the port must live on another number.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = moved;
    if (fd < 0) {
      why = failed;
      return -1;
    }
  }
  why = none;
  struct stat opened {};
  struct stat named {};
  int exclusive = 0;
  // The path must still name what was checked: one swapped meanwhile is refused.
  if (fstat(fd, &opened) != 0 || !same_node(opened, before) || stat(path.c_str(), &named) != 0 ||
      !same_node(named, before) || !serial_descriptor(fd, opened)) {
    why = not_serial;
  } else if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    // Exclusive while another program has it open: that program uses it (root gets past the
    // flag, so it is looked at). Nobody having it open, the flag is one a killed holder left.
    holders = holders_of(path_fd, fd);
    if (!holders.empty()) why = busy;
  }
  // flock stops root too, which TIOCEXCL lets in.
  if (why == none && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = busy;
    holders = holders_of(path_fd, fd);
  }
  if (why != none) {
    close(fd);
    return -1;
  }
  ioctl(fd, TIOCEXCL);  // keeps other non-root programs out
  saved_valid = tcgetattr(fd, &saved_tio) == 0;
  raw = saved_valid && set_raw_no_echo(fd, saved_tio);
  return fd;
}

void SerialPort::refused(const std::string& path, int why, const std::string& holders) {
  out::line("Error. Don't open device (w)" + path);
  std::string login;
  switch (why) {
    case permission:
      login = login_name();
      out::notice("Device " + path +
                  ": permission denied; to use it without sudo, add your user to the dialout "
                  "group (sudo adduser " +
                  login + " dialout) and log in again");
      break;
    case not_serial: out::notice("Device " + path + " is not a serial port"); break;
    case busy:
      out::notice(
          "Device " + path + " is busy: " +
          (holders.empty() ? std::string("another program holds it") : "held by " + holders));
      break;
    default: break;
  }
  static const char* const kReasons[] = {"", "permission", "busy", "notserial", "failed"};
  std::lock_guard<std::mutex> g(port_mutex);
  error_path = path;
  error_reason = kReasons[why];
  error_holders = holders;
  error_login = login;
}

bool SerialPort::open_dev(const std::string& path) {
  // The checks and the open are made on one descriptor of the node (O_PATH opens nothing), so a
  // path swapped after its check cannot get another file opened. Nothing is done to a path that
  // is not a terminal's device node, not even opening it.
  int why = not_serial;
  const int path_fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (path_fd < 0 && (errno == EACCES || errno == EPERM)) why = permission;
  struct stat st {};
  const bool candidate = path_fd >= 0 && fstat(path_fd, &st) == 0 && S_ISCHR(st.st_mode) &&
                         !never_a_port(st.st_rdev) && tty_driver_has(st.st_rdev) &&
                         !controls_some_session(st.st_rdev);
  int fd = -1;
  bool closed_line = false, raw = false;
  std::string holders;
  if (candidate) {
    // A port still open would leak its descriptor and keep its exclusive lock.
    closed_line = is_open();
    close_dev();
    if (void (*seam)(const std::string&) = before_open) seam(path);
    std::lock_guard<std::mutex> g(port_mutex);
    fd = open_checked(path_fd, path, why, holders, raw);
  }
  if (path_fd >= 0) close(path_fd);
  if (fd < 0) {
    refused(path, why, holders);
    // The line given up for this one is gone like a lost one.
    if (closed_line) events_.line_lost();
    return false;
  }

  // The line is left to settle before it is written to; the exchange thread keeps the time, so
  // that no request waits for it.
  uint32_t settle = 0;
  if (raw) {
    out::trace_line(out::Trace::r1, [&] { return "stty raw -echo -F " + path; });
    settle = stty_wait_us;
  }
  std::lock_guard<std::mutex> g(port_mutex);
  finish_open(fd, path, settle);
  return true;
}

bool SerialPort::opening() const { return system_monotonic_ms() < settle_until_ms.load(); }

PortState SerialPort::state() {
  PortState s;
  std::lock_guard<std::mutex> g(port_mutex);
  if (USB != 0) {
    s.path = open_path;
    s.since_ms = ms_since(opened_ms);
    s.opening = opening();
    s.answered = answered;
  }
  s.error_path = error_path;
  s.error_reason = error_reason;
  s.error_holders = error_holders;
  s.error_login = error_login;
  return s;
}

bool SerialPort::attach_dev(int fd) {
  if (fd <= 0) return false;
  close_dev();
  std::lock_guard<std::mutex> g(port_mutex);
  saved_valid = false;
  finish_open(fd, "(attached)", 0);
  return true;
}

void SerialPort::close_dev() {
  if (USB == 0) return;
  {
    std::unique_lock<std::mutex> g(port_mutex);
    if (USB == 0 || closing) return;  // closed by the other thread meanwhile, or being closed
    if (in_wait) {
      closing = true;
      const uint64_t one = 1;
      (void)!write(wake_fd, &one, sizeof one);
      wait_done.wait(g, [this] { return !in_wait; });
      uint64_t drained = 0;
      (void)!read(wake_fd, &drained, sizeof drained);
      closing = false;
    }
    const int fd = USB;
    ioctl(fd, TIOCNXCL);
    // Back as it was found, before the lock goes with the descriptor. A line whose adapter was
    // unplugged has nothing left to restore.
    if (saved_valid) tcsetattr(fd, TCSANOW, &saved_tio);
    saved_valid = false;
    close(fd);
    USB = 0;
    open_path.clear();
    settle_until_ms = 0;
    out::line("Close device ");
  }
  events_.line_closed();
}

// Waits up to timeout_ms for `events` on the port outside the lock, woken early by a close from
// the other thread. kPortGone when the port was closed or replaced meanwhile, -1 when the wait
// failed, else whether the port has events (1) or not (0), with its revents.
int SerialPort::wait_port(int fd, uint32_t generation, short events, int timeout_ms,
                          short& revents) {
  {
    std::lock_guard<std::mutex> g(port_mutex);
    if (closing || USB != fd || port_generation != generation) return kPortGone;
    in_wait = true;
  }
  pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  const int rc = poll(p, 2, timeout_ms);
  const int err = errno;
  std::lock_guard<std::mutex> g(port_mutex);
  in_wait = false;
  wait_done.notify_all();
  if (closing || USB != fd || port_generation != generation) return kPortGone;
  revents = p[0].revents;
  errno = err;
  if (rc < 0) return rc;
  return revents != 0 ? 1 : 0;
}

// End of input, a hang-up, a failed read or an exceptional condition all mean the adapter is gone.
bool SerialPort::lose_port() {
  close_dev();
  events_.line_lost();
  return false;
}

// The descriptor is non-blocking: each write takes what the line has room for under the lock,
// and the wait for room happens outside it, so a line that takes nothing holds up neither the
// exchange thread for long nor the other thread's open or close.
bool SerialPort::write_dev(const uint8_t* bytes, uint64_t n) {
  const int64_t deadline = system_monotonic_ms() + write_wait_ms;
  const uint32_t generation = port_generation;
  uint64_t done = 0;
  while (done < n) {
    int fd = 0;
    bool broken = false;
    {
      std::lock_guard<std::mutex> g(port_mutex);
      fd = USB;
      // A packet is never finished on another line than the one it was begun on.
      if (fd == 0 || port_generation != generation) return false;
      const ssize_t w = write(fd, bytes + done, n - done);
      if (w > 0)
        done += uint64_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        broken = true;
    }
    if (broken) return false;
    if (done == n) break;
    const int64_t left = deadline - system_monotonic_ms();
    if (left <= 0) {
      out::notice("write timeout: the device did not take the bytes within " +
                  std::to_string(write_wait_ms) + " ms, connection lost");
      return lose_port();
    }
    short revents = 0;
    if (wait_port(fd, generation, POLLOUT, int(std::min<int64_t>(left, 100)), revents) == kPortGone)
      return false;
  }
  trace_bytes(out::Trace::s1, kLabelOutSrc, bytes, n);
  return true;
}

bool SerialPort::read_dev(uint8_t* buf, uint64_t& count) {
  count = 0;
  const uint32_t generation = port_generation;
  const int fd = USB;
  if (fd == 0) return lose_port();

  short revents = 0;
  const int rc = wait_port(fd, generation, POLLIN | POLLPRI, 100, revents);
  // Closed or replaced by the other thread meanwhile: that close has dealt with the line.
  if (rc == kPortGone || rc == 0 || (rc < 0 && errno == EINTR)) return false;
  const bool readable = rc < 0 || (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
  const bool exceptional = rc < 0 || (revents & POLLPRI);
  if (!readable) return false;
  if (exceptional) {
    out::line("exceptfds IS SET");
    return lose_port();
  }

  ssize_t r = 0;
  {
    std::lock_guard<std::mutex> g(port_mutex);
    const int now = USB;
    // Closed meanwhile, or replaced by a port that may have nothing to read: the close has dealt
    // with the line.
    if (now == 0 || port_generation != generation) return false;
    r = read(now, buf, 1024);
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (r <= 0) return lose_port();
  count = uint64_t(r);
  answered = true;
  out::trace(out::Trace::r1, [&] {
    // Reads cut packets anywhere: the masking goes on where the last read of this line ended.
    if (in_trace_port != generation) {
      in_trace.reset();
      in_trace_port = generation;
    }
    return kLabelInSrc + in_trace.escape(buf, count);
  });
  return true;
}

}  // namespace quorvane
