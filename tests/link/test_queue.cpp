// Transmit queues: order, edge cases, the password packet and the firmware queue.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoKey.h"
#include "link/pk7.h"
#include "link/pty_panel.h"
#include "link/queue_to_dev.h"

using namespace quorvane;

namespace {

std::vector<uint8_t> pass_key(const std::string& pw) {
  std::vector<uint8_t> key;
  while (key.size() < 32) {
    for (char c : pw)
      if (key.size() < 32) key.push_back(uint8_t(c));
    if (key.size() < 32) key.push_back(0x0D);
  }
  return key;
}

}  // namespace

TEST(Queue, FifoOrderAndEmptyEdges) {
  Queue q;
  uint64_t n = 99;
  EXPECT_TRUE(q.get(n).empty());
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(q.pop());

  q.to_dev({1, 2, 3});
  const uint8_t b[] = {4, 5};
  q.cmd_to_dev(b, 2);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.get(n), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(q.get(n), (std::vector<uint8_t>{1, 2, 3})) << "get leaves the head queued";
  EXPECT_FALSE(q.pop());
  EXPECT_EQ(q.get(n), (std::vector<uint8_t>{4, 5}));
  EXPECT_TRUE(q.pop());
  EXPECT_TRUE(q.pop());
}

TEST(Queue, ZeroBytePacketsAreNotQueued) {
  Queue q;
  q.to_dev({});
  q.cmd_to_dev(nullptr, 0);
  const uint8_t b[] = {1};
  q.cmd_to_dev(b, 0);
  EXPECT_EQ(q.size(), 0u);
}

TEST(Queue, PasswordPacketCarriesTheEncryptedToken) {
  Queue q;
  EXPECT_FALSE(q.add_pass(""));
  EXPECT_EQ(q.size(), 0u);

  for (const std::string& pw :
       {std::string("1234"), std::string(31, 'p'), std::string(32, 'q'), std::string(40, 'r')}) {
    ASSERT_TRUE(q.add_pass(pw)) << pw;
    uint64_t n = 0;
    const auto packet = q.get(n);
    q.pop();
    ASSERT_EQ(packet.front(), 0x7E);
    ASSERT_EQ(packet.back(), 0x7F);
    auto body = body_of(packet);
    ASSERT_EQ(body.size(), 23u);
    EXPECT_EQ(std::string(body.begin(), body.begin() + 5), "0023B");
    EXPECT_EQ(body[5], 0x82);
    EXPECT_EQ(body[6], 0x00);

    // The panel's side: decipher with the CR-separated key and check the token's CRC.
    const auto key = pass_key(pw);
    std::vector<uint8_t> token;
    EXPECT_EQ(DecryptGOST(body.data() + 7, 16, key.data(), token), 10) << pw;
    EXPECT_EQ(token.size(), 8u);
  }
  // Key details: 31 bytes end with one CR, 32 bytes have none.
  EXPECT_EQ(pass_key(std::string(31, 'p')).back(), 0x0D);
  EXPECT_EQ(pass_key(std::string(32, 'q')).back(), 'q');
}

TEST(BBQueue, AddBlocksAndClear) {
  BBQueue q;
  EXPECT_TRUE(q.is_empty());
  const uint8_t b[508] = {0x83, 0x00, 0x7E};
  EXPECT_FALSE(q.add_bb_packet(b, 0));
  EXPECT_FALSE(q.add_bb_packet(nullptr, 5));
  EXPECT_FALSE(q.add_bb_packet(b, -1));
  EXPECT_FALSE(q.add_bb_packet(b, 508));
  EXPECT_TRUE(q.is_empty());

  ASSERT_TRUE(q.add_bb_packet(b, 3));
  uint64_t n = 0;
  EXPECT_EQ(q.get(n),
            (std::vector<uint8_t>{0x7E, '0', '0', '0', '8', 'B', 0x83, 0x00, 0x7D, 0x3E, 0x7F}));
  EXPECT_TRUE(q.add_bb_packet(b, 507));
  q.num_try = 2;
  q.new_transfer = true;
  q.clear();
  EXPECT_TRUE(q.is_empty());
  EXPECT_EQ(q.num_try, 0);
  EXPECT_FALSE(q.new_transfer);
}

TEST(BBQueue, GetReturnsACopyThatSurvivesClear) {
  BBQueue q;
  const uint8_t b[] = {0x84, 0x00, 1, 2, 3};
  q.add_bb_packet(b, 5);
  uint64_t n = 0;
  const auto copy = q.get(n);
  q.clear();
  EXPECT_EQ(copy.size(), n);
  EXPECT_EQ(copy[6], 0x84);
}

// The engine takes the head, sends it outside the lock, and removes it later; meanwhile the
// other thread may empty and refill the queue (a lost line, a new upload).
TEST(Queue, PopRemovesOnlyThePacketThatWasTaken) {
  Queue q;
  q.to_dev({1});
  q.to_dev({2});
  uint64_t n = 0, id = 0;
  q.get(n, id);
  q.clear();
  q.to_dev({1});  // the same bytes, another packet
  EXPECT_EQ(q.pop(id), Queue::Popped::gone);
  EXPECT_EQ(q.size(), 1u);
  q.to_dev({3});
  q.get(n, id);
  EXPECT_EQ(q.pop(id), Queue::Popped::more);
  EXPECT_EQ(q.pop(id), Queue::Popped::gone) << "taken once, removed once";
  q.get(n, id);
  EXPECT_EQ(q.pop(id), Queue::Popped::emptied);
  EXPECT_EQ(q.pop(id), Queue::Popped::gone);
}

TEST(BBQueue, TransferReplacesTheBlocksAtOnceAndWaitsToBeTakenUp) {
  BBQueue q;
  ASSERT_TRUE(q.start_transfer({{0x84, 0x00, 1}, {0x04, 0x01}}));
  uint64_t old_id = 0, n = 0, id = 0;
  q.get(n, old_id);
  q.num_try = 2;
  ASSERT_TRUE(q.start_transfer({{0x83, 0x00, 7}, {0x03, 0x01}}));
  EXPECT_EQ(q.num_try, 0);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_TRUE(q.get_block(n, id).empty()) << "no block of a transfer the engine has not taken up";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(q.pop(old_id), Queue::Popped::gone);
  EXPECT_TRUE(q.take_new_transfer());
  EXPECT_FALSE(q.take_new_transfer());
  const auto head = q.get_block(n, id);
  EXPECT_EQ(body_of(head), (std::vector<uint8_t>{'0', '0', '0', '8', 'B', 0x83, 0x00, 7}));
  EXPECT_EQ(q.pop(id), Queue::Popped::more);

  const std::vector<uint8_t> too_long(kMaxPayload + 1, 0);
  EXPECT_FALSE(q.start_transfer({{0x83, 0x00}, too_long}));
  EXPECT_EQ(q.size(), 1u) << "a refused transfer leaves the queue as it was";
}

// What a transfer cut with its line left is dropped, but never an upload that has just replaced
// it; and the shared reset empties a firmware queue with its transfer state.
TEST(BBQueue, CutTransferDropSparesANewUploadAndResetClearsTheTransferState) {
  BBQueue q;
  ASSERT_TRUE(q.start_transfer({{0x84, 0x00, 1}, {0x04, 0x01}}));
  EXPECT_FALSE(q.drop_cut_transfer());
  EXPECT_EQ(q.size(), 2u);
  ASSERT_TRUE(q.take_new_transfer());
  q.num_try = 2;
  EXPECT_TRUE(q.drop_cut_transfer());
  EXPECT_TRUE(q.is_empty());
  EXPECT_EQ(q.num_try, 0);

  ASSERT_TRUE(q.start_transfer({{0x84, 0x00, 1}}));
  q.num_try = 1;
  Queue& as_queue = q;
  as_queue.reset();
  EXPECT_TRUE(q.is_empty());
  EXPECT_FALSE(q.new_transfer);
  EXPECT_EQ(q.num_try, 0);
}
