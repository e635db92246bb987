// Serial port access and the exchange engine.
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
#include <iostream>
#include <mutex>

#include "device/dev_parser.h"
#include "link/pk7.h"
#include "link/pk7_mask.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"
#include "util/out.h"
#include "util/utils.h"

// Until this file's call sites use the way out directly.
static void put_notice(const std::string& text) { out::notice(text); }
static struct {
  void put_bytes(const uint8_t* b, uint64_t n, const char* label, uint64_t) { out::notice(label + escape_bytes(b, n)); }
} pk7;
using out::time_stamp;

std::atomic<int32_t> USB{0};
std::atomic<bool> send_re{false};

static std::mutex port_mutex;
static std::atomic<int64_t> no_read_ms{0};
// Counts opens: a port reopened during a read's wait usually gets the same descriptor number.
static std::atomic<uint32_t> port_generation{0};

std::vector<uint8_t> current_packet;
// The length field has three digits, so a longer body can only be line noise.
constexpr size_t kMaxRxBody = 1000;
std::atomic<bool> form_enable{false}, next_inv{false}, need_sf{false}, write_sf_error{false},
    dev_busy{false}, wait_receipt_OK{false};
std::atomic<int32_t> send_sf_cnt{0}, dev_busy_cnt{0};
std::atomic<uint32_t> stty_wait_us{2000000};
std::atomic<uint32_t> write_wait_ms{2000};

static uint8_t pbuf[1024];
static uint64_t bytesRead = 0;

static const char* const kLabelOutSrc = " >>>PK7_OUT_SRC       ";
static const char* const kLabelInSrc = " <<<PK7_IN_SRC       ";
static const char* const kLabelOutCmd = " >>>PK7_OUT_CMD       ";
static const char* const kLabelOutReceipt = " >>>PK7_OUT_RECEIPT   ";
static const char* const kLabelOutFirmware = " >>>PK7_OUT_FIRMWARE   ";

// ---------------------------------------------------------------- clock

static int64_t system_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static std::atomic<dev_clock_fn> dev_clock{system_monotonic_ms};

void set_dev_clock(dev_clock_fn clock) { dev_clock = clock ? clock : system_monotonic_ms; }

void SetReadCount() { no_read_ms = dev_clock.load()(); }

// The reset time is read first: a reset by the main thread (a port being opened) between the two
// reads would otherwise lie after "now" and wrap into a huge silence that restarts the panel.
uint64_t GetReadCount() {
  const int64_t since = no_read_ms.load();
  const int64_t now = dev_clock.load()();
  return now > since ? uint64_t(now - since) : 0;
}

// ---------------------------------------------------------------- port

// Lines without a time stamp; one write each so the two threads do not mix inside a line.
static void line(const std::string& text) {
  out::line(text);
}

bool dev_init() { return true; }  // port_mutex is a static object, it cannot fail to exist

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
                    &session, &tty_nr) != 5 || tty_nr == 0)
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
  struct stat st{};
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

static void finish_open(int fd, const std::string& path) {
  // Writes wait in poll, with a deadline, never inside write.
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  ++port_generation;
  USB = fd;
  SetReadCount();
  send_sf_cnt = 0;
  // Nothing awaited or pending on the previous line belongs to this one.
  dev_busy = false;
  dev_busy_cnt = 0;
  wait_receipt_OK = false;
  need_sf = false;
  line("Open device (" + std::to_string(fd) + ") " + path);
}

enum class Refusal { none, not_serial, busy, failed };

// Opens, checks and locks the port, then sets its line; the descriptor or -1 and why.
static int open_locked(const std::string& path, const struct stat& before, Refusal& why,
                       bool& raw) {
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

bool open_dev(const std::string& path) {
  // Nothing is done to a path that is not a terminal's device node, not even opening it.
  struct stat before{};
  Refusal why = Refusal::not_serial;
  const bool candidate = stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode) &&
                         tty_driver_has(before.st_rdev) && !controls_some_session(before.st_rdev);

  int fd = -1;
  bool closed_line = false, raw = false;
  if (candidate) {
    // A port still open would leak its descriptor and keep its exclusive lock.
    closed_line = is_open();
    close_dev();
    fd = open_locked(path, before, why, raw);
  }
  if (fd < 0) {
    line("Error. Don't open device (w)" + path);
    if (why == Refusal::not_serial) put_notice("Device " + path + " is not a serial port");
    if (why == Refusal::busy) put_notice("Device " + path + " is busy: another program holds it");
    // The line given up for this one is gone like a lost one.
    if (closed_line) parser.clear();
    return false;
  }

  if (raw) {
    if (debug_mode && dm_r1) line("stty raw -echo -F " + path);
    const uint32_t wait = stty_wait_us;
    if (wait) usleep(wait);
  }
  std::lock_guard<std::mutex> g(port_mutex);
  finish_open(fd, path);
  return true;
}

bool attach_dev(int fd) {
  if (fd <= 0) return false;
  close_dev();
  std::lock_guard<std::mutex> g(port_mutex);
  finish_open(fd, "(attached)");
  return true;
}

void close_dev() {
  if (USB == 0) return;
  {
    std::lock_guard<std::mutex> g(port_mutex);
    const int fd = USB;
    if (fd == 0) return;  // closed by the other thread meanwhile
    ioctl(fd, TIOCNXCL);
    close(fd);
    USB = 0;
    line("Close device ");
  }
  // Nothing meant for this line may reach the next one, the blocks of a cut firmware transfer
  // included (the record marks the transfer as ended without a result when it is cleared).
  queue.clear();
  bbqueue.clear();
}

bool is_open() { return USB != 0; }
bool dev_no_valid() { return USB == 0; }

// End of input, a hang-up, a failed read or an exceptional condition all mean the adapter is gone.
static bool lose_port() {
  close_dev();
  parser.clear();
  parser.set_status(1);
  return false;
}

// The descriptor is non-blocking: each write takes what the line has room for under the lock,
// and the wait for room happens outside it, so a line that takes nothing holds up neither the
// exchange thread for long nor the other thread's open or close.
bool write_dev(const uint8_t* bytes, uint64_t n) {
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
      put_notice("write timeout: the device did not take the bytes within " +
                 std::to_string(write_wait_ms) + " ms, connection lost");
      return lose_port();
    }
    // In slices: a close by the other thread does not wake a poll already waiting.
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, int(std::min<int64_t>(left, 100)));
  }
  if (debug_mode && dm_s1) pk7.put_bytes(bytes, n, kLabelOutSrc, 0);
  return true;
}

bool read_dev(uint8_t* buf, uint64_t& count) {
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
    line("exceptfds IS SET");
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
  if (debug_mode && dm_r1) {
    // Reads cut packets anywhere: the masking goes on where the last read of this port ended.
    static trace_masker in_trace;
    static uint32_t in_trace_port = 0;
    if (in_trace_port != generation) {
      in_trace.reset();
      in_trace_port = generation;
    }
    const std::string l = time_stamp() + kLabelInSrc + in_trace.escape(buf, count) + "\n";
    out::text(l);
  }
  return true;
}

// ---------------------------------------------------------------- engine

void dev_engine_reset() {
  current_packet.clear();
  form_enable = false;
  next_inv = false;
  need_sf = false;
  write_sf_error = false;
  dev_busy = false;
  wait_receipt_OK = false;
  send_sf_cnt = 0;
  dev_busy_cnt = 0;
  bytesRead = 0;
}

void dev_thread() {
  dev_init();
  while (!is_exit) {
    usleep(100000);
    if (is_open()) read_step();
    write_step();
  }
  close_dev();
}

static void silence() {
  if (GetReadCount() <= 30000) return;
  // A firmware transfer is never interrupted by a restart. Only this thread sets 8, so the code
  // cannot become 8 between this test and the restart's status 1.
  if (parser.status() == 8) return;
  if (send_sf_cnt < 2) {
    need_sf = true;
    SetReadCount();
    ++send_sf_cnt;
    put_notice("restart dev (send sf)");
    parser.set_status(1);
    return;
  }
  put_notice("try 3 restart (send sf) no sussess");
  close_dev();
  parser.clear();
}

void read_step() {
  if (!is_open()) return;
  bytesRead = 0;
  if (!read_dev(pbuf, bytesRead) || bytesRead == 0) {
    silence();
    return;
  }
  for (uint64_t i = 0; i < bytesRead; ++i) {
    const uint8_t c = pbuf[i];
    if (c == 0x7E) {
      if (!current_packet.empty()) {
        current_packet.clear();
        put_notice("dev packet loss!");
      }
      form_enable = true;
    } else if (c == 0x7F) {
      if (current_packet.empty()) {
        write_ok();
        put_notice("dev packet not contain start byte, packet loss!");
      } else {
        parser.rx_packets.push_back(current_packet);
        current_packet.clear();
      }
      form_enable = false;
    } else if (c == 0x7D) {
      next_inv = true;
    } else if (form_enable) {
      if (current_packet.size() >= kMaxRxBody) {
        // No valid body is this long; a line that never sends the end byte must not eat memory.
        current_packet.clear();
        form_enable = false;
        put_notice("dev packet loss!");
        continue;
      }
      if (next_inv) {
        current_packet.push_back(c ^ 0x40);
        next_inv = false;
      } else {
        current_packet.push_back(c);
      }
    }
  }
  if (is_open()) {
    parser.parse_all();
  } else if (!parser.rx_packets.empty()) {
    parser.rx_packets.clear();
    put_notice("clear packet without parsing");
  }
  SetReadCount();
  send_sf_cnt = 0;
}

static bool send_template(const Pk7Template& t, const char* label, bool trace) {
  if (!write_dev(t.bytes, t.size)) return false;
  if (debug_mode && trace) pk7.put_bytes(t.bytes, t.size, label, 0);
  return true;
}

static void send_receipt(std::atomic<bool>& flag, const Pk7Template& t, const char* error) {
  if (send_template(t, kLabelOutReceipt, dm_s3))
    flag = false;
  else
    put_notice(error);
}

static void send_commands() {
  uint64_t n = 0;
  const std::vector<uint8_t> packet = queue.get(n);
  if (n == 0) {
    parser.change_status(5, 3);
    return;
  }
  if (!write_dev(packet.data(), n)) {
    put_notice("write packet queue error");
    return;
  }
  if (debug_mode && dm_s2) pk7.put_bytes(packet.data(), n, kLabelOutCmd, 0);
  dev_busy = true;
  const bool empty = queue.pop();
  // A configuration write ends when its last line has been written, before its receipt.
  if (empty) parser.change_status(5, 3);
}

// The line a firmware transfer was started on. Blocks an upload was still queuing while the
// line was lost (the close empties the queue, and the upload goes on adding) belong to no
// transfer on the next line.
static std::atomic<uint32_t> transfer_line{0};

static void send_firmware() {
  if (!bbqueue.new_transfer && transfer_line != port_generation) {
    bbqueue.clear();
    put_notice("firmware blocks of a transfer cut with its line dropped");
    return;
  }
  if (bbqueue.new_transfer) {
    transfer_line = port_generation.load();
    bbqueue.num_try = 0;
    bbqueue.new_transfer = false;
    parser.set_status(8);
    {
      std::lock_guard<std::mutex> g(http_mutex);
      StatusDevice& s = parser.device_status;
      for (std::string* v : {&s.rcfg, &s.rmsg, &s.rlog, &s.rupd, &s.progress_cfg, &s.progress_msg,
                             &s.progress_log, &s.progress_logmax, &s.progress_upd})
        *v = "0";
      s.rupd = "1";
    }
  } else if (wait_receipt_OK) {
    const int32_t tries = ++bbqueue.num_try;
    put_notice("next try send packet bbqueue.num_try = " + std::to_string(tries));
  } else {
    if (bbqueue.pop()) {
      parser.set_status(3);
      parser.set_status_text(&StatusDevice::progress_upd, "100");
    } else {
      bbqueue.num_try = 0;
      const int32_t sent = ++parser.upd_sent;
      const int32_t total = parser.upd_total;
      // upd_total counts full blocks only, so the last short block and the end block would
      // push the figure past 100 while they wait for their receipts.
      if (total != 0)
        parser.set_status_text(&StatusDevice::progress_upd,
                   std::to_string(std::min<int64_t>(100, int64_t(sent) * 100 / total)));
    }
  }

  if (bbqueue.num_try == 3) {
    bbqueue.clear();
    wait_receipt_OK = false;
    parser.set_status(3);
    parser.set_status_text(&StatusDevice::rupd, "4");
    need_sf = true;
    return;
  }

  uint64_t n = 0;
  const std::vector<uint8_t> block = bbqueue.get(n);
  if (n == 0) return;
  if (write_dev(block.data(), n)) {
    if (debug_mode && dm_s2) pk7.put_bytes(block.data(), n, kLabelOutFirmware, 0);
    dev_busy = true;
    wait_receipt_OK = true;
  } else {
    line("write packet bbqueue error");
    wait_receipt_OK = true;  // counts as sent and unacknowledged, so it is retried
  }
}

void write_step() {
  if (!is_open()) return;
  if (need_sf) {
    if (send_template(cmd_sf, kLabelOutCmd, dm_s2)) {
      dev_busy = true;
      need_sf = false;
      write_sf_error = false;
    } else {
      if (!write_sf_error) put_notice("write sf error");
      write_sf_error = true;
    }
    return;
  }
  if (parser.need_an1) return send_receipt(parser.need_an1, acknowledge_AN1, "write receipt A1 error");
  if (parser.need_an2) return send_receipt(parser.need_an2, acknowledge_AN2, "write receipt A2 error");
  if (parser.need_an5) return send_receipt(parser.need_an5, acknowledge_AN5, "write receipt A5 error");
  if (dev_busy) {
    if (++dev_busy_cnt > 99) {
      dev_busy = false;
      put_notice("dev busy error");
    }
    return;
  }
  dev_busy_cnt = 0;
  if (bbqueue.is_empty())
    send_commands();
  else
    send_firmware();
}

void write_ok() {
  if (!send_template(acknowledge_OK, kLabelOutReceipt, dm_s3))
    put_notice("write receipt OK error");
}
