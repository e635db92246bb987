// The transmit queues and the password packet.
#include "link/queue_to_dev.h"

#include "crypto/CryptoKey.h"
#include "link/pk7.h"

namespace quorvane {

Queue queue;
BBQueue bbqueue;

Queue::Queue() = default;
Queue::~Queue() = default;

// A zero-byte packet at the head would never be sent nor removed by the engine and would
// block every later command, so it is not queued at all.
void Queue::to_dev(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;
  std::lock_guard<std::mutex> g(lock);
  push_locked(packet);
}

// An empty packet gives 0 and queues nothing.
uint64_t Queue::to_dev_confirmed(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return 0;
  std::lock_guard<std::mutex> g(lock);
  return push_locked(packet, true);
}

void Queue::cmd_to_dev(const uint8_t* bytes, uint64_t count) {
  if (!bytes || count == 0) return;
  std::vector<uint8_t> packet(bytes, bytes + count);
  std::lock_guard<std::mutex> g(lock);
  push_locked(std::move(packet));
}

std::vector<uint8_t> Queue::get(uint64_t& count) {
  uint64_t id = 0;
  return get(count, id);
}

// The packet stays at the head, so it can be sent again until a pop or a clear removes it.
std::vector<uint8_t> Queue::get(uint64_t& count, uint64_t& id) {
  std::lock_guard<std::mutex> g(lock);
  return head_locked(count, id);
}

std::vector<uint8_t> Queue::get(uint64_t& count, uint64_t& id, bool& confirmed) {
  std::lock_guard<std::mutex> g(lock);
  // Read under the same lock as the head, so the flag belongs to the packet returned; false when
  // the queue is empty.
  confirmed = !packets.empty() && packets.front().confirmed;
  return head_locked(count, id);
}

// The caller holds the lock. The bytes are copied because another thread may remove the entry once
// the lock is released.
std::vector<uint8_t> Queue::head_locked(uint64_t& count, uint64_t& id) const {
  if (packets.empty()) {
    count = id = 0;
    return {};
  }
  count = packets.front().bytes.size();
  id = packets.front().id;
  return packets.front().bytes;
}

bool Queue::pop() {
  std::lock_guard<std::mutex> g(lock);
  if (!packets.empty()) packets.pop_front();
  return packets.empty();
}

// Removes the head only if it is still the packet the caller sent: the queue may have been cleared
// and refilled since get, and a plain pop would then drop an unsent packet.
Queue::Popped Queue::pop(uint64_t id) {
  std::lock_guard<std::mutex> g(lock);
  if (packets.empty() || packets.front().id != id) return Popped::gone;
  packets.pop_front();
  return packets.empty() ? Popped::emptied : Popped::more;
}

void Queue::clear() {
  std::lock_guard<std::mutex> g(lock);
  packets.clear();
}

void Queue::reset() {
  clear();
  pass_queued = false;
  pass_failed = false;
  pass_polls = 0;
}

size_t Queue::size() {
  std::lock_guard<std::mutex> g(lock);
  return packets.size();
}

bool Queue::add_pass(const std::string& password) {
  if (password.empty()) return false;

  uint8_t buf[10 + 9];
  random_bytes(buf, 8);
  const uint16_t crc = CryptoKey::CRC16(buf, 8);
  // A CRC16 result of 0x1234 is stored as 0x34, 0x12.
  buf[8] = static_cast<uint8_t>(crc & 0xFF);  // the swapped value: true high byte first
  buf[9] = static_cast<uint8_t>(crc >> 8);

  // The panel builds the same key: password, CR, password, CR, ... cut at 32 bytes.
  uint8_t key[32];
  // "1234" and its CR make 5 bytes: six rounds fill 30 and "12" fills the rest. A password of 32
  // or more characters leaves no room for a CR.
  size_t k = 0;
  while (k < sizeof(key)) {
    for (size_t i = 0; i < password.size() && k < sizeof(key); ++i)
      key[k++] = static_cast<uint8_t>(password[i]);
    if (k < sizeof(key)) key[k++] = 0x0D;
  }

  // The 10 bytes grow to two 8-byte cipher blocks, written back into buf, which is why it is
  // larger than its input.
  if (EncryptGOST(buf, 10, key) != 16) return false;

  uint8_t block[18];
  block[0] = 0x82;  // kind 2 (password) with the first-block flag
  block[1] = 0x00;
  for (int i = 0; i < 16; ++i) block[2 + i] = buf[i];

  std::vector<uint8_t> packet;
  // The length field says 023 (18 + 5), counted before stuffing, so the bytes sent may be more.
  if (!form_pk7_packet_binary('B', block, sizeof(block), packet)) return false;
  std::lock_guard<std::mutex> g(lock);
  push_locked(std::move(packet));
  return true;
}

BBQueue::BBQueue() = default;

bool BBQueue::is_empty() {
  std::lock_guard<std::mutex> g(lock);
  return packets.empty();
}

bool BBQueue::add_bb_packet(const uint8_t* bytes, int32_t count) {
  // The sign is checked before the cast: -1 would become the largest uint64_t, and adding 5 would
  // wrap to 4 and pass the length limit.
  if (!bytes || count <= 0) return false;
  std::vector<uint8_t> packet;
  if (!form_pk7_packet_binary('B', bytes, static_cast<uint64_t>(count), packet)) return false;
  std::lock_guard<std::mutex> g(lock);
  push_locked(std::move(packet));
  return true;
}

void BBQueue::clear() {
  std::lock_guard<std::mutex> g(lock);
  packets.clear();
  num_try = 0;
  new_transfer = false;
}

// Empties the queue unless a transfer waits that take_new_transfer has not yet claimed. Test and
// clearing share one lock, so a transfer started meanwhile is not lost.
bool BBQueue::drop_cut_transfer() {
  std::lock_guard<std::mutex> g(lock);
  if (new_transfer) return false;
  packets.clear();
  num_try = 0;
  return true;
}

bool BBQueue::start_transfer(const std::vector<std::vector<uint8_t>>& payloads) {
  std::deque<Entry> blocks;
  for (const auto& p : payloads) {
    std::vector<uint8_t> packet;
    // All blocks are framed before the queue is touched: a payload over 507 bytes fails here and
    // leaves the earlier queue whole.
    if (!form_pk7_packet_binary('B', p.data(), p.size(), packet)) return false;
    blocks.push_back({0, std::move(packet), false});
  }
  std::lock_guard<std::mutex> g(lock);
  // Numbering goes on from the last identity instead of restarting, so a late pop for an old block
  // does not match a new one.
  for (Entry& b : blocks) b.id = ++last_id;
  packets = std::move(blocks);
  num_try = 0;
  new_transfer = true;
  return true;
}

// Reads and clears the flag in one step, so a start is reported once.
bool BBQueue::take_new_transfer() {
  std::lock_guard<std::mutex> g(lock);
  const bool started = new_transfer;
  new_transfer = false;
  return started;
}

std::vector<uint8_t> BBQueue::get_block(uint64_t& count, uint64_t& id) {
  std::lock_guard<std::mutex> g(lock);
  // An unclaimed transfer looks like an empty queue; its blocks appear only after
  // take_new_transfer.
  if (!new_transfer) return head_locked(count, id);
  count = id = 0;
  return {};
}

}  // namespace quorvane
