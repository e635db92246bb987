// A panel stand-in on a pseudo-terminal, and a fixture that puts the engine into a known state
// with a clock the test steps by hand.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "link/engine.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

// The test side is the master; the slave end is what the program sees as its serial port.
struct PtyPanel {
  int master = -1;
  int slave = -1;
  std::string slave_path;

  PtyPanel() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave_path = ptsname(master);
    slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  ~PtyPanel() {
    if (master >= 0) close(master);
  }
  bool ok() const { return master >= 0 && slave > 0; }

  void send(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the program wrote so far; waits up to first_ms for the first byte.
  std::string take(int first_ms = 200) {
    std::string out;
    int wait = first_ms;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
      char buf[4096];
      const ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, size_t(r));
      wait = 20;
    }
    return out;
  }
  void hang_up() {
    close(master);
    master = -1;
  }
};

inline std::atomic<int64_t> fake_now{1000000};
inline int64_t fake_clock() { return fake_now.load(); }

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The body of one outgoing packet, without start and end bytes, unstuffed as the panel reads it.
inline std::vector<uint8_t> body_of(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> body;
  bool inv = false;
  for (size_t i = 1; i + 1 < packet.size(); ++i) {
    if (packet[i] == 0x7D) {
      inv = true;
      continue;
    }
    body.push_back(inv ? packet[i] ^ 0x40 : packet[i]);
    inv = false;
  }
  return body;
}

// The engine attached to a fresh pseudo-terminal, the clock under the test's control, the
// globals cleared before and after.
class LinkTest : public ::testing::Test {
 protected:
  PtyPanel panel;

  void SetUp() override {
    reset_state();
    set_dev_clock(fake_clock);
    ASSERT_TRUE(panel.ok());
    ASSERT_TRUE(attach_dev(panel.slave));
    panel.take(0);
  }
  void TearDown() override {
    reset_state();
    set_dev_clock(nullptr);
    debug_mode = dm_s1 = dm_s2 = dm_s3 = dm_r1 = dm_r2 = dm_r3 = dm_r4 = false;
  }
  static void advance(int64_t ms) { fake_now += ms; }
};

}  // namespace quorvane
