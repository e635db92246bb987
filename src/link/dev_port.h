// The serial port: open, close, read and write, raw mode, the exclusive lock, the silence clock.
#pragma once
#include <atomic>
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
using dev_clock_fn = int64_t (*)();

class SerialPort {
 public:
  explicit SerialPort(PortEvents& events);
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool open_dev(const std::string& path);
  // Makes an already open descriptor (e.g. a pseudo-terminal the caller set raw) the port,
  // skipping the checks, the line settings, their wait and the exclusive lock; close_dev closes
  // it. The descriptor is made non-blocking.
  bool attach_dev(int fd);
  void close_dev();
  bool is_open() const { return USB != 0; }
  // Writes all bytes within write_wait_ms, else the line counts as lost.
  bool write_dev(const uint8_t* bytes, uint64_t n);
  // Waits up to 100 ms for bytes and reads up to 1024 into buf; false with count 0 when none came.
  bool read_dev(uint8_t* buf, uint64_t& count);

  // The silence timer: reset on every read, read by the silence rules and the status report.
  void SetReadCount();
  uint64_t GetReadCount();
  // Tests point the timer at their own clock to step through the 30 s rules without waiting;
  // nullptr restores the system clock.
  void set_dev_clock(dev_clock_fn clock);
  // Counts opens: what was begun on one line is never finished on the next.
  uint32_t generation() const { return port_generation; }

  // Descriptor of the open port; 0 means no port.
  std::atomic<int32_t> USB{0};
  // Pause after the line is set raw before the port is used (2 s); tests may shorten it.
  std::atomic<uint32_t> stty_wait_us{2000000};
  // Longest a write may wait for the line to take its bytes before the line counts as lost (2 s).
  std::atomic<uint32_t> write_wait_ms{2000};

 private:
  void finish_open(int fd, const std::string& path);
  bool lose_port();

  PortEvents& events_;
  // Held for every use of the descriptor, so that a close never lands inside a read or write.
  std::mutex port_mutex;
  std::atomic<int64_t> no_read_ms{0};  // clock reading of the last read (or open)
  // A port reopened during a read's wait usually gets the same descriptor number.
  std::atomic<uint32_t> port_generation{0};
  std::atomic<dev_clock_fn> dev_clock;
  // The input trace goes on masking where the last read of the same line ended (exchange thread).
  trace_masker in_trace;
  uint32_t in_trace_port = 0;
};

}  // namespace quorvane
