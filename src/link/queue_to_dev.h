// The transmit queues and the password packet.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class Queue {
 public:
  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void to_dev(const std::vector<uint8_t>& packet);
  void cmd_to_dev(const uint8_t* bytes, uint64_t count);
  // Copy of the head packet (empty with count 0 when the queue is empty); the head stays queued.
  std::vector<uint8_t> get(uint64_t& count);
  // Removes the head; true when the queue is empty afterwards.
  bool pop();
  bool add_pass(const std::string& password);
  size_t size();
  void clear();
  // Empty, and the password packet's state back to none.
  void reset();

  std::atomic<bool> pass_queued{false};
  std::atomic<bool> pass_failed{false};
  std::atomic<uint64_t> pass_polls{0};

 protected:
  std::deque<std::vector<uint8_t>> packets;
  std::mutex lock;
};

class BBQueue : public Queue {
 public:
  BBQueue();
  bool is_empty();
  bool add_bb_packet(const uint8_t* bytes, int32_t count);
  void clear();

  std::atomic<int32_t> num_try{0};
  std::atomic<bool> new_transfer{false};
};

// Commands for the panel, in order; filled by the layers above, sent by the engine.
extern Queue queue;
// The blocks of the firmware transfer under way.
extern BBQueue bbqueue;
