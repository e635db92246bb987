// The exchange engine: the send and receive steps, the silence rules and firmware sending.
#include "link/engine.h"

#include <unistd.h>

#include "link/pk7_mask.h"
#include "link/queue_to_dev.h"
#include "util/out.h"

namespace quorvane {

Engine engine;

static const char* const kLabelOutCmd = " >>>PK7_OUT_CMD       ";
static const char* const kLabelOutReceipt = " >>>PK7_OUT_RECEIPT   ";
static const char* const kLabelOutFirmware = " >>>PK7_OUT_FIRMWARE   ";

namespace {
// Nobody listens: the bodies are dropped, the events change nothing.
class NoSink final : public LinkSink {
 public:
  void received(std::vector<Packet>&) override {}
  void line_lost() override {}
  void restarting() override {}
  bool transferring() override { return false; }
  int owed_receipt() override { return 0; }
  void receipt_sent(int) override {}
  void commands_done() override {}
  void packet_sent(uint64_t) override {}
  void packet_acknowledged(uint64_t) override {}
  void packet_refused(uint64_t, const std::string&) override {}
  void packet_failed(uint64_t, const std::string&) override {}
  void firmware_started() override {}
  void firmware_block_done() override {}
  void firmware_done() override {}
  void firmware_failed() override {}
};
// Where the engine's bodies and events go while no sink is wired.
NoSink no_sink;
}  // namespace

// The PortEvents base is built before the port member, so the port can hold a reference to this
// object and report its events to it.
Engine::Engine() : port(*this) {}

void Engine::set_sink(LinkSink* sink) { sink_ = sink; }

LinkSink& Engine::sink() {
  LinkSink* s = sink_;
  return s ? *s : no_sink;
}

// Nothing awaited or pending on the previous line belongs to this one.
void Engine::line_opened() {
  send_sf_cnt = 0;
  dev_busy = false;
  dev_busy_cnt = 0;
  wait_receipt_OK = false;
  need_sf = false;
  forget_held();
}

void Engine::forget_held() {
  held_id = 0;
  held_tries = 0;
  held_acked = false;
  held_refusal = 0;
}

// Nothing meant for this line may reach the next one, the blocks of a cut firmware transfer
// included (the record marks the transfer as ended without a result when it is cleared).
void Engine::line_closed() {
  queue.clear();
  bbqueue.clear();
}

void Engine::line_lost() { sink().line_lost(); }

void Engine::reset() {
  line_opened();
  rx.reset();
  write_sf_error = false;
  transfer_line = 0;
  sent_block = 0;
  frames.clear();
  bodies.clear();
}

void Engine::run(const std::atomic<bool>& exit) {
  while (!exit) {
    usleep(100000);
    // Reading comes before writing so that a receipt read in this round can clear dev_busy and let
    // the next packet out in the same round. A silent read waits up to 100 ms itself, so a quiet
    // round takes up to about 200 ms.
    if (port.is_open()) read_step();
    write_step();
  }
  port.close_dev();
}

// With no bytes at all, restarts are requested just after 30 s and 60 s, and the line is given up
// just after 90 s: each request restarts the timer and raises send_sf_cnt, and the third time
// finds it at 2. Bytes of any kind, even ones that complete no body, set it back to 0.
void Engine::silence() {
  if (port.GetReadCount() <= 30000) return;
  // The timer is not reset here, so silence that gathered during the transfer counts as soon as
  // the transfer ends.
  if (sink().transferring()) return;  // a firmware transfer is never interrupted by a restart
  if (send_sf_cnt < 2) {
    need_sf = true;
    port.SetReadCount();
    ++send_sf_cnt;
    out::notice("restart dev (send sf)");
    sink().restarting();
    return;
  }
  out::notice("try 3 restart (send sf) no sussess");
  port.close_dev();
  sink().line_lost();
}

// A line that still settles after its open is neither read nor written: what the panel sends
// meanwhile waits in the line's buffer.
void Engine::read_step() {
  if (!port.is_open() || port.opening()) return;
  uint64_t n = 0;
  if (!port.read_dev(pbuf, n) || n == 0) {
    silence();
    return;
  }
  frames.clear();
  pk7_deframe(rx, pbuf, n, frames);
  for (Pk7Frame& f : frames) {
    if (f.kind == Pk7Frame::body) {
      bodies.push_back(std::move(f.bytes));
    } else if (f.kind == Pk7Frame::lost) {
      out::notice("dev packet loss!");
    } else {
      write_ok();
      out::notice("dev packet not contain start byte, packet loss!");
    }
  }
  if (port.is_open()) {
    if (!bodies.empty()) sink().received(bodies);
  } else if (!bodies.empty()) {
    out::notice("clear packet without parsing");
  }
  bodies.clear();
  port.SetReadCount();
  send_sf_cnt = 0;
}

bool Engine::send_template(const Pk7Template& t, const char* label, out::Trace kind) {
  if (!port.write_dev(t.bytes, t.size)) return false;
  trace_bytes(kind, label, t.bytes, t.size);
  return true;
}

void Engine::send_receipt(int an) {
  const Pk7Template& t = an == 1 ? acknowledge_AN1 : an == 2 ? acknowledge_AN2 : acknowledge_AN5;
  if (send_template(t, kLabelOutReceipt, out::Trace::s3))
    sink().receipt_sent(an);
  else
    out::notice("write receipt A" + std::to_string(an) + " error");
}

// A packet queued to be acknowledged stays at the head until its positive receipt, and goes again
// after a negative receipt or none, three times in all; any other command is written once and
// leaves the queue, since a resent command could act twice.
void Engine::send_commands() {
  for (;;) {
    uint64_t n = 0, id = 0;
    bool held = false;
    const std::vector<uint8_t> packet = queue.get(n, id, held);
    if (n == 0) {
      forget_held();
      sink().commands_done();
      return;
    }
    if (held && held_id == id) {
      if (held_acked) {
        forget_held();
        // The queue emptied and refilled meanwhile: that head is another packet.
        if (queue.pop(id) != Queue::Popped::gone) sink().packet_acknowledged(id);
        continue;  // the next packet goes in this step
      }
      const char digit = held_refusal;
      const std::string why = digit ? std::string("negative receipt AN") + digit : "no receipt";
      if (held_tries >= 3) {
        queue.clear();
        forget_held();
        sink().packet_failed(id, why);
        return;
      }
      out::notice("next try send packet queue, try " + std::to_string(held_tries + 1) + ": " + why);
      sink().packet_refused(id, why);
    } else if (held) {
      forget_held();
      held_id = id;
    } else if (held_id) {
      forget_held();  // the held packet left the queue with a clear
    }
    if (!port.write_dev(packet.data(), n)) {
      out::notice("write packet queue error");
      if (held) ++held_tries;  // counts as sent and unacknowledged
      return;
    }
    trace_bytes(out::Trace::s2, kLabelOutCmd, packet.data(), n);
    dev_busy = true;
    if (held) {
      ++held_tries;
      held_acked = false;
      held_refusal = 0;
      sink().packet_sent(id);
      return;
    }
    if (queue.pop(id) == Queue::Popped::emptied) sink().commands_done();
    return;
  }
}

// Called only when the line is free. After a block was sent, wait_receipt_OK tells why: still true
// means it was not acknowledged and goes out again, false means its plain receipt came and the
// next block follows.
void Engine::send_firmware() {
  if (!bbqueue.new_transfer && transfer_line != port.generation()) {
    if (bbqueue.drop_cut_transfer())
      out::notice("firmware blocks of a transfer cut with its line dropped");
    return;
  }
  if (bbqueue.take_new_transfer()) {
    transfer_line = port.generation();
    bbqueue.num_try = 0;
    sink().firmware_started();
  } else if (wait_receipt_OK) {
    const int32_t tries = ++bbqueue.num_try;
    out::notice("next try send packet bbqueue.num_try = " + std::to_string(tries));
  } else {
    // The block whose receipt came goes, not whatever an upload has put in its place meanwhile:
    // that one starts on the next step.
    const Queue::Popped popped = bbqueue.pop(sent_block);
    if (popped == Queue::Popped::gone) return;
    if (popped == Queue::Popped::emptied) {
      sink().firmware_done();
    } else {
      bbqueue.num_try = 0;
      sink().firmware_block_done();
    }
  }

  // A block goes out three times at most: num_try is 0 at the first send, 1 and 2 at the repeats,
  // and the step that raises it to 3 gives up the transfer and asks for a restart.
  if (bbqueue.num_try == 3) {
    bbqueue.clear();
    wait_receipt_OK = false;
    sink().firmware_failed();
    need_sf = true;
    return;
  }

  uint64_t n = 0;
  const std::vector<uint8_t> block = bbqueue.get_block(n, sent_block);
  if (n == 0) return;
  if (port.write_dev(block.data(), n)) {
    trace_bytes(out::Trace::s2, kLabelOutFirmware, block.data(), n);
    dev_busy = true;
    wait_receipt_OK = true;
  } else {
    out::line("write packet bbqueue error");
    wait_receipt_OK = true;  // counts as sent and unacknowledged, so it is retried
  }
}

void Engine::write_step() {
  if (!port.is_open() || port.opening()) return;
  if (need_sf) {
    if (send_template(cmd_sf, kLabelOutCmd, out::Trace::s2)) {
      dev_busy = true;
      forget_held();  // the restart's receipt is not the held packet's
      need_sf = false;
      write_sf_error = false;
    } else {
      if (!write_sf_error) out::notice("write sf error");
      write_sf_error = true;
    }
    return;
  }
  if (const int an = sink().owed_receipt()) return send_receipt(an);
  if (dev_busy) {
    if (++dev_busy_cnt > 99) {
      dev_busy = false;
      out::notice("dev busy error");
    }
    return;
  }
  dev_busy_cnt = 0;
  if (bbqueue.is_empty())
    send_commands();
  else
    send_firmware();
}

void Engine::write_ok() {
  if (!send_template(acknowledge_OK, kLabelOutReceipt, out::Trace::s3))
    out::notice("write receipt OK error");
}

// With flag 1, an image of 300 bytes gives 0x83, 0 and 256 bytes; then 3, 1 and 44 bytes; then the
// end block 3, 2 with no data. Only the first block has the top bit set. An empty image gives the
// single block 0x83, 0.
bool Engine::queue_firmware(int32_t flag, const std::vector<uint8_t>& image) {
  const uint8_t kind = flag ? 3 : 4;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> block{uint8_t(0x80 | kind), 0};
  for (size_t i = 0; i < image.size(); ++i) {
    if (block.size() == 2 + 256) {
      blocks.push_back(block);
      // The old number is read before the assignment replaces the block. It is one byte, so it
      // wraps from 255 to 0 in images over 64 KiB.
      block = {kind, uint8_t(block[1] + 1)};
    }
    block.push_back(image[i]);
  }
  if (!image.empty()) {
    blocks.push_back(block);
    block = {kind, uint8_t(block[1] + 1)};
  }
  blocks.push_back(block);  // the end block
  return bbqueue.start_transfer(blocks);
}

bool open_dev(const std::string& path) { return engine.port.open_dev(path); }
void close_dev() { engine.port.close_dev(); }
bool is_open() { return engine.port.is_open(); }
bool dev_no_valid() { return !engine.port.is_open(); }
bool write_dev(const uint8_t* bytes, uint64_t n) { return engine.port.write_dev(bytes, n); }
bool read_dev(uint8_t* buf, uint64_t& count) { return engine.port.read_dev(buf, count); }
void SetReadCount() { engine.port.SetReadCount(); }
uint64_t GetReadCount() { return engine.port.GetReadCount(); }
bool attach_dev(int fd) { return engine.port.attach_dev(fd); }
void set_dev_clock(DevClock clock) { engine.port.set_dev_clock(clock); }

void dev_thread(const std::atomic<bool>& exit) { engine.run(exit); }
void read_step() { engine.read_step(); }
void write_step() { engine.write_step(); }
void write_ok() { engine.write_ok(); }

}  // namespace quorvane
