// The exchange engine: the send and receive steps, the silence rules and firmware sending, over
// the port. Its state is the one object `engine`; the operations below forward to it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "link/dev_port.h"
#include "link/link_sink.h"
#include "link/pk7.h"
#include "util/out.h"

namespace quorvane {

// The steps run on the exchange thread, and so does the dispatch that clears the busy flags; an
// open on the HTTP thread resets them for the new line, hence the atomics.
class Engine final : PortEvents {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The sink gets the bodies and the line's events; nullptr: nobody listens (nothing is lost
  // but the bodies). Set before the exchange thread starts.
  void set_sink(LinkSink* sink);
  // Back to the initial state, the port apart: no partial packet, nothing pending, counters 0.
  void reset();

  void read_step();
  void write_step();
  void write_ok();
  // Steps every 100 ms until `exit`, then closes the port.
  void run(const std::atomic<bool>& exit);
  // Cuts a firmware image into numbered blocks (256 bytes each, then an end block) for the
  // firmware queue, in place of anything queued before (from the HTTP thread).
  bool queue_firmware(int32_t flag, const std::vector<uint8_t>& image);

  SerialPort port;
  // The body being received; exchange thread only.
  Pk7Rx rx;
  // A restart (SF) goes out before anything else.
  std::atomic<bool> need_sf{false};
  // The last restart could not be written (said once).
  std::atomic<bool> write_sf_error{false};
  // A command or block is out and its receipt awaited.
  std::atomic<bool> dev_busy{false};
  // The firmware block sent awaits its positive receipt.
  std::atomic<bool> wait_receipt_OK{false};
  // Restarts sent in the present silence.
  std::atomic<int32_t> send_sf_cnt{0};
  // Steps spent busy.
  std::atomic<int32_t> dev_busy_cnt{0};

  // The packet at the head of the command queue that waits for its acknowledgement: its
  // identity once written (0: none out), its transmissions, and what its receipt said.
  std::atomic<uint64_t> held_id{0};
  std::atomic<int32_t> held_tries{0};
  std::atomic<bool> held_acked{false};
  std::atomic<char> held_refusal{0};  // the digit of a negative receipt, 0 for none

  // What the dispatch learns from a receipt, told to the engine whose flags it moves: the plain
  // one acknowledges the firmware block or the held packet sent, a negative one refuses the held
  // packet, and any one frees the line for the next packet.
  void block_acknowledged() {
    wait_receipt_OK = false;
    if (held_id) held_acked = true;
  }
  void receipt_refused(char digit) {
    if (held_id && !held_acked) held_refusal = digit;
  }
  void receipt_received() { dev_busy = false; }

 private:
  void line_opened() override;
  void line_closed() override;
  void line_lost() override;
  void silence();
  bool send_template(const Pk7Template& t, const char* label, out::Trace kind);
  void send_receipt(int an);
  void send_commands();
  void forget_held();
  void send_firmware();
  LinkSink& sink();

  std::atomic<LinkSink*> sink_{nullptr};
  // The line a firmware transfer was started on. Blocks an upload was still queuing while the
  // line was lost (the close empties the queue, and the upload goes on adding) belong to no
  // transfer on the next line.
  std::atomic<uint32_t> transfer_line{0};
  // The identity of the firmware block last sent; exchange thread only.
  uint64_t sent_block = 0;
  // One read's bytes and what they held; exchange thread only.
  uint8_t pbuf[1024];
  std::vector<Pk7Frame> frames;
  std::vector<Packet> bodies;
};

// The program's exchange engine.
extern Engine engine;

bool open_dev(const std::string& path);
void close_dev();
bool is_open();
bool dev_no_valid();
bool write_dev(const uint8_t* bytes, uint64_t n);
bool read_dev(uint8_t* buf, uint64_t& count);
void SetReadCount();
uint64_t GetReadCount();
bool attach_dev(int fd);
void set_dev_clock(DevClock clock);

void dev_thread(const std::atomic<bool>& exit);
void read_step();
void write_step();
void write_ok();

}  // namespace quorvane
