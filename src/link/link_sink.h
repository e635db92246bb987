// What the exchange engine tells the layer above it: the bodies it received and what happened to
// the line and to a firmware transfer. The engine knows nothing of the record these change; the
// program hands it a sink before the exchange thread starts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/pk7.h"

namespace quorvane {

class LinkSink {
 public:
  virtual ~LinkSink() = default;
  // The whole bodies of one read, in order, while the line is still open. The sink may take them.
  virtual void received(std::vector<Packet>& bodies) = 0;
  // The line was lost or given up (it is closed already). Also from the thread that opens ports.
  virtual void line_lost() = 0;
  // The panel stayed silent and a restart goes out.
  virtual void restarting() = 0;
  // A firmware transfer runs: silence then never restarts the panel.
  virtual bool transferring() = 0;
  // The negative receipt owed to the panel: 1, 2 or 5 (ANn, the lowest first), 0 when none; and
  // that it went out.
  virtual int owed_receipt() = 0;
  virtual void receipt_sent(int an) = 0;
  // The command queue is empty (told at every send step that finds it so): a status 5 that no
  // write is behind ends, and a read-back counts the steps it waits.
  virtual void commands_done() = 0;
  // A packet queued to be acknowledged (Queue::to_dev_confirmed) went out, try 1 to 3; its
  // positive receipt came (it has left the queue); a negative receipt or none came and it goes
  // again; its last try went unacknowledged too, and the command queue has been emptied.
  virtual void packet_sent(uint64_t id) = 0;
  virtual void packet_acknowledged(uint64_t id) = 0;
  virtual void packet_refused(uint64_t id, const std::string& why) = 0;
  virtual void packet_failed(uint64_t id, const std::string& why) = 0;
  // Firmware: the first block goes out; a block was acknowledged and the next one goes out; the
  // end block was acknowledged; the panel did not acknowledge a block three times.
  virtual void firmware_started() = 0;
  virtual void firmware_block_done() = 0;
  virtual void firmware_done() = 0;
  virtual void firmware_failed() = 0;
};

}  // namespace quorvane
