// The transmit queues and the password packet.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

class Queue {
 public:
  Queue();
  virtual ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void to_dev(const std::vector<uint8_t>& packet);
  // A packet that stays at the head until the panel acknowledges it (the engine resends it
  // meanwhile); its identity, 0 when nothing was queued.
  uint64_t to_dev_confirmed(const std::vector<uint8_t>& packet);
  void cmd_to_dev(const uint8_t* bytes, uint64_t count);
  // Copy of the head packet (empty with count 0 when the queue is empty); the head stays queued.
  std::vector<uint8_t> get(uint64_t& count);
  // The same, with the head's identity for pop(id). Every packet queued gets a new one.
  std::vector<uint8_t> get(uint64_t& count, uint64_t& id);
  // And whether it waits for its acknowledgement.
  std::vector<uint8_t> get(uint64_t& count, uint64_t& id, bool& confirmed);
  // Removes the head; true when the queue is empty afterwards.
  bool pop();
  // Removes the head only when it is still the packet `id`: the other thread may have emptied
  // and refilled the queue since the head was taken and sent.
  enum class Popped { more, emptied, gone };
  Popped pop(uint64_t id);
  bool add_pass(const std::string& password);
  size_t size();
  // Virtual, so that reset() empties a firmware queue with its transfer state too.
  virtual void clear();
  // Empty, and the password packet's state back to none.
  void reset();

  std::atomic<bool> pass_queued{false};
  std::atomic<bool> pass_failed{false};
  std::atomic<uint64_t> pass_polls{0};

 protected:
  struct Entry {
    uint64_t id;
    std::vector<uint8_t> bytes;
    bool confirmed = false;
  };
  // With the lock held.
  uint64_t push_locked(std::vector<uint8_t> packet, bool confirmed = false) {
    packets.push_back({++last_id, std::move(packet), confirmed});
    return last_id;
  }
  std::vector<uint8_t> head_locked(uint64_t& count, uint64_t& id) const;

  std::deque<Entry> packets;
  uint64_t last_id = 0;
  std::mutex lock;
};

class BBQueue : public Queue {
 public:
  BBQueue();
  bool is_empty();
  bool add_bb_packet(const uint8_t* bytes, int32_t count);
  void clear() override;
  // Drops the blocks a transfer cut with its line left behind, unless an upload has put a new
  // transfer in place meanwhile (the check and the drop are one step); true when it dropped.
  bool drop_cut_transfer();
  // A new transfer of these payloads, each framed as one block, in place of everything queued,
  // all at once: the engine sees the old blocks or the new ones, never a mix or a part.
  bool start_transfer(const std::vector<std::vector<uint8_t>>& payloads);
  // Whether a transfer was started and not yet taken up by the engine; the engine takes it.
  bool take_new_transfer();
  // The head block with its identity, nothing while a new transfer waits to be taken up.
  std::vector<uint8_t> get_block(uint64_t& count, uint64_t& id);

  // Sends of the head block without its receipt.
  std::atomic<int32_t> num_try{0};
  // Set with the blocks of a new transfer, under the queue's lock, taken by the engine.
  std::atomic<bool> new_transfer{false};
};

// Commands for the panel, in order; filled by the layers above, sent by the engine.
extern Queue queue;
// The blocks of the firmware transfer under way.
extern BBQueue bbqueue;

}  // namespace quorvane
