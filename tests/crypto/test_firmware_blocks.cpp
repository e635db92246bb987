// Cutting firmware images into numbered blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "device/dev_parser.h"
#include "link/pty_panel.h"
#include "link/queue_to_dev.h"

using namespace quorvane;

namespace {

// Unstuffed payloads of every queued block, in order; the queue ends empty.
std::vector<std::vector<uint8_t>> drain_blocks() {
  // get sets n to 0 once the queue is empty, and the pop has to come before the next get, or the
  // same block would be read again.
  std::vector<std::vector<uint8_t>> out;
  uint64_t n = 0;
  for (auto p = bbqueue.get(n); n != 0; bbqueue.pop(), p = bbqueue.get(n)) {
    const auto body = body_of(p);
    EXPECT_EQ(body[4], 'B');
    // The three digits count the whole body, its five header bytes included.
    EXPECT_EQ(std::atoi(std::string(body.begin() + 1, body.begin() + 4).c_str()), int(body.size()));
    out.emplace_back(body.begin() + 5, body.end());
  }
  return out;
}

std::vector<uint8_t> image(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + 0x7D);  // plenty of bytes to stuff
  return v;
}

}  // namespace

// upd_total is the size divided by 256 and rounded down, not the number of blocks: 300 bytes make
// three blocks but a total of 1, and an empty image still sends its end block.
TEST(FirmwareBlocks, CutIntoNumberedBlocksWithEndBlock) {
  const struct {
    int32_t flag;
    size_t size;
    std::vector<size_t> data_sizes;  // image bytes per block, end block last
    int32_t total;
  } cases[] = {
      {0, 300, {256, 44, 0}, 1}, {1, 512, {256, 256, 0}, 2}, {0, 0, {0}, 0},
      {1, 1, {1, 0}, 0},         {7, 257, {256, 1, 0}, 1},
  };
  for (const auto& c : cases) {
    const auto img = image(c.size);
    parser().upd_sent = 5;
    EXPECT_TRUE(parser().firmware_to_dev(c.flag, img));
    EXPECT_TRUE(bbqueue.new_transfer.load());
    EXPECT_EQ(parser().upd_total, c.total);
    EXPECT_EQ(parser().upd_sent, 0);
    const auto blocks = drain_blocks();
    ASSERT_EQ(blocks.size(), c.data_sizes.size()) << c.size;
    // Flag 0 gives kind 4, while 1 and 7 both give kind 3; the first block adds 0x80, so it opens
    // with 0x84 or 0x83.
    const uint8_t kind = c.flag ? 3 : 4;
    size_t at = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(blocks[b][0], b == 0 ? 0x80 + kind : kind);
      EXPECT_EQ(blocks[b][1], b);
      ASSERT_EQ(blocks[b].size(), 2 + c.data_sizes[b]);
      EXPECT_TRUE(std::equal(blocks[b].begin() + 2, blocks[b].end(),
                             img.begin() + static_cast<std::ptrdiff_t>(at)));
      at += c.data_sizes[b];
    }
    EXPECT_EQ(at, c.size);
  }
  bbqueue.clear();
}

// The 600-byte image alone would queue four blocks (256, 256, 88 and 0), so finding two shows the
// old ones are gone. The first holds kind, number and 10 image bytes, 12 in all.
TEST(FirmwareBlocks, NewUploadReplacesQueuedBlocks) {
  parser().firmware_to_dev(0, image(600));
  bbqueue.num_try = 2;
  parser().firmware_to_dev(1, image(10));
  EXPECT_EQ(bbqueue.num_try, 0);
  const auto blocks = drain_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0][0], 0x83);
  EXPECT_EQ(blocks[0].size(), 12u);
  bbqueue.clear();
}
