// The serial byte stream as the panel would send it: cut into bodies by the receive step,
// dispatched (receipts, blocks, telemetry, configuration lines, log packets), then every
// JSON document built from the resulting state must be well-formed UTF-8 JSON.
//
// The port is one end of a socketpair attached as the open port, so read_dev/write_dev work
// on a real descriptor; the other end feeds the bytes, and a thread swallows the receipts.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "fuzz_common.h"

using namespace quorvane;

namespace {

// The peer end of the current pair, and a thread that keeps reading it while the engine writes,
// as a panel does: a read holding many packets makes the engine answer each with a receipt, and
// a line that nobody empties would stall those writes.
int peer = -1;
int port_fd = -1;
std::thread* drainer = nullptr;  // never destroyed: a joinable thread at exit would abort
std::atomic<bool> stop_drain{false};

void drain_loop(int fd) {
  char buf[4096];
  while (!stop_drain) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0) break;  // the port's end was closed
  }
}

void ensure_port() {
  if (engine.port.USB != 0 && engine.port.USB == port_fd) return;
  // The code under test closed the port (firmware report, receipt after a restart command,
  // end of input): our end is stale, start a new pair.
  if (drainer != nullptr) {
    stop_drain = true;
    drainer->join();
    delete drainer;
    stop_drain = false;
  }
  if (peer >= 0) close(peer);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  port_fd = sv[0];
  peer = sv[1];
  if (!attach_dev(port_fd)) abort();
  drainer = new std::thread(drain_loop, peer);
}

// Hands `n` bytes to the receive step; returns once every byte was read or the port closed.
void feed(const uint8_t* p, size_t n) {
  ensure_port();
  if (send(peer, p, n, 0) != static_cast<ssize_t>(n)) abort();
  for (int guard = 0; guard < 64; ++guard) {
    int pending = 0;
    if (engine.port.USB == 0 || engine.port.USB != port_fd) break;
    if (ioctl(port_fd, FIONREAD, &pending) != 0 || pending == 0) break;
    read_step();
  }
  if (engine.port.USB != 0 && engine.port.USB == port_fd) write_step();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  fuzz::all_traces(true);
  connect_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine.reset();
  parser().reset();
  fuzz::drain_queues();

  // The first byte chooses the read size, so packets also arrive split across reads.
  size_t chunk = 1024;
  if (size > 0) {
    chunk = 1 + (data[0] % 64u) * 16u;
    ++data;
    --size;
  }
  for (size_t off = 0; off < size; off += chunk) {
    size_t n = size - off < chunk ? size - off : chunk;
    feed(data + off, n);
  }
  fuzz::check_all_renderers("a");
  return 0;
}
