// The serial port of the fuzz targets: one end of a socketpair attached as the open port, so the
// engine reads and writes a real descriptor; the other end feeds the panel's bytes, and a thread
// keeps reading it while the engine writes, as a panel does: a read holding many packets makes
// the engine answer each with a receipt, and a line that nobody empties would stall those writes.
#pragma once
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "link/engine.h"

namespace quorvane::fuzz {

struct PanelEnd {
  int peer = -1;
  int port_fd = -1;
  std::thread* drainer = nullptr;
  std::atomic<bool> stop{false};

  // Joined at exit too: a drainer that ended with its port and was never joined is a leak to the
  // thread checker.
  ~PanelEnd() { end_drainer(); }
  void end_drainer() {
    if (drainer == nullptr) return;
    stop = true;
    drainer->join();
    delete drainer;
    drainer = nullptr;
    stop = false;
  }

  // The code under test may close the port (firmware report, receipt after a restart command,
  // end of input): then our end is stale, and a new pair starts.
  void ensure() {
    if (engine.port.USB != 0 && engine.port.USB == port_fd) return;
    end_drainer();
    if (peer >= 0) close(peer);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    port_fd = sv[0];
    peer = sv[1];
    if (!attach_dev(port_fd)) abort();
    drainer = new std::thread([this, fd = peer] {
      char buf[4096];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) break;  // the port's end was closed
      }
    });
  }
  bool open() const { return engine.port.USB != 0 && engine.port.USB == port_fd; }

  // Hands `n` bytes to the receive step; returns once every byte was read or the port closed.
  void give(const void* bytes, size_t n) {
    ensure();
    if (send(peer, bytes, n, 0) != static_cast<ssize_t>(n)) abort();
    for (int guard = 0; guard < 64; ++guard) {
      int pending = 0;
      if (!open() || ioctl(port_fd, FIONREAD, &pending) != 0 || pending == 0) break;
      read_step();
    }
  }
};

}  // namespace quorvane::fuzz
