// The serial port: open, close, read and write, raw mode, the exclusive lock, the silence clock.
#pragma once
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/pk7_mask.h"

namespace quorvane {

// What the port's owner does when the line changes.
class PortEvents {
 public:
  // A new line is the port, before its open is announced; called with the port's lock held.
  virtual void line_opened() = 0;
  // The line was closed (by either thread).
  virtual void line_closed() = 0;
  // The line was lost (end of input, a failed read or write) or given up for one that did not
  // open; it is closed already.
  virtual void line_lost() = 0;

 protected:
  ~PortEvents() = default;
};

// Monotonic milliseconds.
using DevClock = int64_t (*)();

// What the page learns of the line: the open port and the last open that failed.
struct PortState {
  std::string path;       // "" when no port is open
  int64_t since_ms = 0;   // since the open; meaningful with a path
  bool opening = false;   // the line still settles: nothing is written yet
  bool answered = false;  // the panel has sent something on this line
  // The last failed open; all empty when the last open worked or none was tried.
  std::string error_path;
  std::string error_reason;   // "permission", "busy", "notserial", "failed"
  std::string error_holders;  // for busy: "NAME (pid N)" items joined by ", "
  std::string error_login;    // for permission: who to add to the dialout group
};

class SerialPort {
 public:
  explicit SerialPort(PortEvents& events);
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool open_dev(const std::string& path);
  // Called between the checks of a path and its open; tests swap the path there.
  void (*before_open)(const std::string& path) = nullptr;
  // Makes an already open descriptor (e.g. a pseudo-terminal the caller set raw) the port,
  // skipping the checks, the line settings, their wait and the exclusive lock; close_dev closes
  // it. The descriptor is made non-blocking.
  bool attach_dev(int fd);
  void close_dev();
  bool is_open() const { return USB != 0; }
  // The line was just set raw and is left alone until its settle time is over.
  bool opening() const;
  PortState state();
  // Writes all bytes within write_wait_ms, else the line counts as lost.
  bool write_dev(const uint8_t* bytes, uint64_t n);
  // Waits up to 100 ms for bytes and reads up to 1024 into buf; false with count 0 when none came.
  bool read_dev(uint8_t* buf, uint64_t& count);

  // The silence timer: reset on every read, read by the silence rules and the status report.
  void SetReadCount();
  uint64_t GetReadCount();
  // Tests point the timer at their own clock to step through the 30 s rules without waiting;
  // nullptr restores the system clock.
  void set_dev_clock(DevClock clock);
  // Counts opens: what was begun on one line is never finished on the next.
  uint32_t generation() const { return port_generation; }

  // Descriptor of the open port; 0 means no port.
  std::atomic<int32_t> USB{0};
  // Time the line is left to settle after it was set raw, before the first write (2 s); tests
  // may shorten it.
  std::atomic<uint32_t> stty_wait_us{2000000};
  // Longest a write may wait for the line to take its bytes before the line counts as lost (2 s).
  std::atomic<uint32_t> write_wait_ms{2000};

 private:
  void finish_open(int fd, const std::string& path, uint32_t settle_us);
  bool lose_port();
  int open_checked(int path_fd, const std::string& path, int& why, std::string& holders, bool& raw);
  void refused(const std::string& path, int why, const std::string& holders);
  int wait_port(int fd, uint32_t generation, short events, int timeout_ms, short& revents);

  PortEvents& events_;
  // Held for every use of the descriptor, so that a close never lands inside a read or write.
  std::mutex port_mutex;
  // The exchange thread waits on the descriptor outside the lock. A close wakes it through
  // wake_fd and closes only once it has stopped waiting: until then the descriptor's file, and
  // so its lock, would outlive the close and a new open of the same port would find it busy.
  int wake_fd = -1;
  bool in_wait = false;  // under port_mutex
  bool closing = false;  // under port_mutex
  std::condition_variable wait_done;
  // Under port_mutex: the line's settings before the open, restored at its close; the path and
  // time of the open; the last refusal.
  termios saved_tio{};
  bool saved_valid = false;
  std::string open_path;
  int64_t opened_ms = 0;
  std::string error_path, error_reason, error_holders, error_login;
  std::atomic<int64_t> settle_until_ms{0};
  std::atomic<bool> answered{false};
  std::atomic<int64_t> no_read_ms{0};  // clock reading of the last read (or open)
  // A port reopened during a read's wait usually gets the same descriptor number.
  std::atomic<uint32_t> port_generation{0};
  std::atomic<DevClock> dev_clock;
  // The input trace goes on masking where the last read of the same line ended (exchange thread).
  TraceMasker in_trace;
  uint32_t in_trace_port = 0;
};

}  // namespace quorvane
