#include <gtest/gtest.h>

#include "config/cfg_keys.h"
#include "device/dev_parser.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

using Writes = std::map<std::string, std::string>;

// A setting whose line "key-value\r\n" is exactly `len` bytes.
std::pair<std::string, std::string> line_of(const std::string& key, size_t len) {
  // The 3 stands for '-', CR and LF: a 150-byte line for "a" has 146 bytes of value. len must be
  // at least the key size plus 3, or the subtraction wraps.
  return {key, std::string(len - key.size() - 3, 'v')};
}

std::vector<std::string> drain_queue() {
  std::vector<std::string> packets;
  for (;;) {
    uint64_t n = 0;
    // get reports an empty queue through n == 0; the bytes are copied out before pop drops the
    // packet.
    auto p = queue.get(n);
    if (n == 0) break;
    packets.emplace_back(p.begin(), p.end());
    queue.pop();
  }
  return packets;
}

}  // namespace

TEST(CfgWriteChunks, Cutting) {
  struct Case {
    const char* name;
    Writes writes;
    std::vector<size_t> chunk_sizes;
    std::vector<std::string> too_long;
  };
  const Case cases[] = {
      {"exactly 300: closed after the loop", {line_of("a", 150), line_of("b", 150)}, {300}, {}},
      {"301: closed inside the loop", {line_of("a", 150), line_of("b", 151)}, {301}, {}},
      {"closed past 300", {line_of("a", 200), line_of("b", 200), line_of("c", 10)}, {400, 10}, {}},
      {"closed before passing 507", {line_of("a", 290), line_of("b", 250)}, {290, 250}, {}},
      {"507 fits", {line_of("a", 290), line_of("b", 217)}, {507}, {}},
      {"a line too long for any packet",
       {line_of("a", 10), line_of("b", 508), line_of("c", 507)},
       {10, 507},
       {"b"}},
      {"never written", {{"xxlt1", "1"}, {"xxrt2", "1"}, {"xxpg1", "1"}, {"xxds1", "1"}}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<CfgChunk> chunks;
    std::vector<std::string> too_long;
    cfg_write_chunks(c.writes, chunks, too_long);
    std::vector<size_t> sizes;
    for (const auto& ch : chunks) sizes.push_back(ch.payload.size());
    EXPECT_EQ(sizes, c.chunk_sizes) << c.name;
    EXPECT_EQ(too_long, c.too_long) << c.name;
  }
  std::vector<CfgChunk> chunks;
  std::vector<std::string> too_long;
  cfg_write_chunks({{"ua2", "5"}, {"ua10", "7"}, {"xxlt1", "x"}}, chunks, too_long);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].payload, "ua10-7\r\nua2-5\r\n");
  EXPECT_EQ(chunks[0].keys, (std::vector<std::string>{"ua10", "ua2"}));
}

TEST(CfgToDev, QueuesLinesThenTheEndCommand) {
  drain_queue();
  DevParser p;
  p.cfg_writes = {{"ua2", "5"}, {"ua10", "7"}};
  EXPECT_TRUE(p.cfg_to_dev());
  EXPECT_EQ(p.cfg_writes.size(), 2u) << "pending until the panel acknowledges them";
  const std::string ec(reinterpret_cast<const char*>(cmd_ec.bytes), cmd_ec.size);
  EXPECT_EQ(ec, "~0007FEC\x7F");
  EXPECT_EQ(drain_queue(), (std::vector<std::string>{"~0020Fua10-7\r\nua2-5\r\n\x7F", ec}));

  p.cfg_writes.clear();
  EXPECT_FALSE(p.cfg_to_dev());  // nothing pending: nothing at all
  EXPECT_TRUE(drain_queue().empty());

  p.cfg_writes = {{"xxlt1", "1"}};
  p.cfg_to_dev();
  EXPECT_EQ(drain_queue(), std::vector<std::string>{ec});
  EXPECT_TRUE(p.cfg_writes.empty()) << "never written, so never kept waiting";

  p.cfg_writes = {line_of("a", 600), line_of("b", 20)};
  CapturedOut cap;
  p.cfg_to_dev();
  std::string out = cap.take();
  EXPECT_NE(out.find(" a "), std::string::npos) << out;
  auto packets = drain_queue();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].substr(0, 6), "~0025F");
  EXPECT_EQ(packets[1], ec);
  EXPECT_EQ(p.cfg_writes.count("a"), 1u) << "not sent, so still pending";
  for (const auto& packet : p.cfg_write.packets) {
    p.cfg_write.packet_sent(packet.id);
    p.cfg_write.packet_acknowledged(packet.id, p.cfg_writes);
  }
  p.cfg_write.confirmed();
  EXPECT_EQ(p.cfg_write.reason, "not sent, longer than a packet: a");
  EXPECT_EQ(p.cfg_writes.count("a"), 1u);
}

// "}" is 0x7D: sent raw it would be read as an escape by the panel's unstuffing.
TEST(CfgToDev, SpecialBytesInValuesGoOutStuffed) {
  drain_queue();
  DevParser p;
  p.cfg_writes = {{"ss1", "\"Room {A}\".1"}};
  p.cfg_to_dev();
  const auto packets = drain_queue();
  ASSERT_EQ(packets.size(), 2u);
  // 0x7D goes out as 0x7D 0x3D. The length counts the text before stuffing: 18 + 5 = 23, although
  // 19 bytes are sent.
  EXPECT_EQ(packets[0], "~0023Fss1-\"Room {A\x7D\x3D\".1\r\n\x7F");
}
