// The serial byte stream as the panel would send it: cut into bodies by the receive step,
// dispatched (receipts, blocks, telemetry, configuration lines, log packets), then every
// JSON document built from the resulting state must be well-formed UTF-8 JSON.
//
// The port is the socketpair of fuzz_port.h.

#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "fuzz_port.h"

using namespace quorvane;

namespace {

fuzz::PanelEnd panel;

// Hands `n` bytes to the receive step, then lets the engine send what it owes.
void feed(const uint8_t* p, size_t n) {
  panel.give(p, n);
  if (panel.open()) write_step();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  fuzz::all_traces(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();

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
