// The serial port: open, close, read and write, raw mode, the exclusive lock, the silence clock.
#include "link/dev_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

SerialPort::SerialPort(PortEvents& events) : events_(events), dev_clock(system_monotonic_ms) {}

void SerialPort::set_dev_clock(dev_clock_fn clock) {
  dev_clock = clock ? clock : system_monotonic_ms;
}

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

// Checked again on the opened descriptor: the path may have been replaced meanwhile. A terminal
// that belongs to a session (a login, a shell) is no serial adapter.
static bool serial_descriptor(int fd, const struct stat& before) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != before.st_rdev) return false;
  if (!isatty(fd)) return false;
  if (tcgetsid(fd) >= 0) return false;  // our own controlling terminal
  // A node such as /dev/tty0 or /dev/console stands for another terminal, which may be a login's.
  unsigned real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0 && dev_t(real) != st.st_rdev && controls_some_session(real))
    return false;
  return !controls_some_session(st.st_rdev);
}

// The same effect as "stty raw -echo", on the descriptor that holds the lock.
static bool set_raw_no_echo(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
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

void SerialPort::finish_open(int fd, const std::string& path) {
  // Writes wait in poll, with a deadline, never inside write.
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  ++port_generation;
  USB = fd;
  SetReadCount();
  events_.line_opened();
  out::line("Open device (" + std::to_string(fd) + ") " + path);
}

enum class Refusal { none, not_serial, busy, failed };

// Opens, checks and locks the port, then sets its line; the descriptor or -1 and why.
static int open_locked(std::mutex& port_mutex, const std::string& path, const struct stat& before,
                       Refusal& why, bool& raw) {
  std::lock_guard<std::mutex> g(port_mutex);
  // Non-blocking: an adapter line without carrier must not hold the open. CLOEXEC: a child
  // started later (the browser) must not inherit the port and its lock.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = errno == EBUSY ? Refusal::busy : Refusal::failed;
    return -1;
  }
  if (fd == 0) {
    // 0 means "no port" everywhere, so the port must live on another number.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = moved;
    if (fd < 0) {
      why = Refusal::failed;
      return -1;
    }
  }
  why = Refusal::none;
  int exclusive = 0;
  if (!serial_descriptor(fd, before))
    why = Refusal::not_serial;
  else if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)  // root gets past TIOCEXCL
    why = Refusal::busy;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)  // flock stops root too, which TIOCEXCL lets in
    why = Refusal::busy;
  if (why != Refusal::none) {
    close(fd);
    return -1;
  }
  ioctl(fd, TIOCEXCL);  // keeps other non-root programs out
  raw = set_raw_no_echo(fd);
  return fd;
}

bool SerialPort::open_dev(const std::string& path) {
  // Nothing is done to a path that is not a terminal's device node, not even opening it.
  struct stat before {};
  Refusal why = Refusal::not_serial;
  const bool candidate = stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode) &&
                         tty_driver_has(before.st_rdev) && !controls_some_session(before.st_rdev);

  int fd = -1;
  bool closed_line = false, raw = false;
  if (candidate) {
    // A port still open would leak its descriptor and keep its exclusive lock.
    closed_line = is_open();
    close_dev();
    fd = open_locked(port_mutex, path, before, why, raw);
  }
  if (fd < 0) {
    out::line("Error. Don't open device (w)" + path);
    if (why == Refusal::not_serial) out::notice("Device " + path + " is not a serial port");
    if (why == Refusal::busy) out::notice("Device " + path + " is busy: another program holds it");
    // The line given up for this one is gone like a lost one.
    if (closed_line) events_.line_lost();
    return false;
  }

  if (raw) {
    out::trace_line(out::Trace::r1, [&] { return "stty raw -echo -F " + path; });
    const uint32_t wait = stty_wait_us;
    if (wait) usleep(wait);
  }
  std::lock_guard<std::mutex> g(port_mutex);
  finish_open(fd, path);
  return true;
}

bool SerialPort::attach_dev(int fd) {
  if (fd <= 0) return false;
  close_dev();
  std::lock_guard<std::mutex> g(port_mutex);
  finish_open(fd, "(attached)");
  return true;
}

void SerialPort::close_dev() {
  if (USB == 0) return;
  {
    std::lock_guard<std::mutex> g(port_mutex);
    const int fd = USB;
    if (fd == 0) return;  // closed by the other thread meanwhile
    ioctl(fd, TIOCNXCL);
    close(fd);
    USB = 0;
    out::line("Close device ");
  }
  events_.line_closed();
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
    // In slices: a close by the other thread does not wake a poll already waiting.
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, int(std::min<int64_t>(left, 100)));
  }
  trace_bytes(out::Trace::s1, kLabelOutSrc, bytes, n);
  return true;
}

bool SerialPort::read_dev(uint8_t* buf, uint64_t& count) {
  count = 0;
  const uint32_t generation = port_generation;
  const int fd = USB;
  if (fd == 0) return lose_port();

  pollfd pfd{fd, POLLIN | POLLPRI, 0};
  const int rc = poll(&pfd, 1, 100);
  if (rc == 0 || (rc < 0 && errno == EINTR)) return false;
  const bool readable = rc < 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
  const bool exceptional = rc < 0 || (pfd.revents & POLLPRI);
  if (!readable) return false;
  if (exceptional) {
    out::line("exceptfds IS SET");
    return lose_port();
  }

  ssize_t r = 0;
  {
    std::lock_guard<std::mutex> g(port_mutex);
    const int now = USB;
    // The wait saw the old port; the new one may have nothing to read and would block here.
    if (now != 0 && port_generation != generation) return false;
    if (now != 0) r = read(now, buf, 1024);
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (r <= 0) return lose_port();
  count = uint64_t(r);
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
