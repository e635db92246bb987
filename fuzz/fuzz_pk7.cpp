// Incoming PK7 de-framing over arbitrary bytes: whatever the reads' sizes, the same events come
// out; no body is longer than the limit; and a framed payload comes back whole.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "link/pk7.h"

using namespace quorvane;

namespace {

std::string shown(const std::vector<Pk7Frame>& frames, const Pk7Rx& rx) {
  std::string out;
  for (const Pk7Frame& f : frames) {
    out += char('0' + f.kind);
    out.append(f.bytes.begin(), f.bytes.end());
    out += '|';
  }
  out += "left:" + std::string(rx.current_packet.begin(), rx.current_packet.end());
  out += rx.form_enable ? "+body" : "";
  out += rx.next_inv ? "+esc" : "";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  // The first byte chooses the read size.
  size_t chunk = 1;
  if (size > 0) {
    chunk = 1 + data[0] % 97;
    ++data;
    --size;
  }
  Pk7Rx whole_rx, cut_rx;
  std::vector<Pk7Frame> whole, cut;
  pk7_deframe(whole_rx, data, size, whole);
  for (size_t off = 0; off < size; off += chunk)
    pk7_deframe(cut_rx, data + off, size - off < chunk ? size - off : chunk, cut);
  const std::string a = shown(whole, whole_rx), b = shown(cut, cut_rx);
  if (a != b) fuzz::fail("deframing depends on where the reads end", a + "\n---\n" + b);
  for (const Pk7Frame& f : whole) {
    if (f.bytes.size() > kMaxRxBody) fuzz::fail("body longer than the limit", a);
    if (f.kind != Pk7Frame::body && !f.bytes.empty()) fuzz::fail("bytes on a loss event", a);
  }

  // The input's head as the payload of a binary packet survives framing and de-framing.
  const size_t n = size < kMaxPayload ? size : kMaxPayload;
  Packet framed;
  if (!form_pk7_packet_binary('B', data, n, framed)) fuzz::fail("payload refused", a);
  Pk7Rx rx;
  std::vector<Pk7Frame> back;
  pk7_deframe(rx, framed.data(), framed.size(), back);
  if (back.size() != 1 || back[0].kind != Pk7Frame::body || back[0].bytes.size() != n + 5 ||
      !std::equal(data, data + n, back[0].bytes.begin() + 5))
    fuzz::fail("a framed payload does not come back whole", shown(back, rx));
  return 0;
}
