#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "link/pk7_mask.h"
#include "util/captured_out.h"
#include "util/out.h"

using namespace quorvane;

namespace {

std::string esc(const std::string& bytes, uint64_t limit = 0) {
  return escape_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limit);
}

const std::string kStamp = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";

}  // namespace

TEST(Trace, EscapingAndLimit) {
  EXPECT_EQ(esc("~0007FSF\x7f"), "<START>0007FSF<END>");
  EXPECT_EQ(esc("\r\xc8 }\x1f\x80"), "<0d><c8> }<1f><80>");
  EXPECT_EQ(esc(std::string("a\0b", 3)), "a<00>b");
  EXPECT_EQ(esc("abcde", 3), "abc...");
  EXPECT_EQ(esc("abcde", 5), "abcde");
  EXPECT_EQ(esc("abcde", 6), "abcde");
  EXPECT_EQ(esc("abcde", 0), "abcde");
  EXPECT_EQ(esc(""), "");
}

TEST(Trace, PasswordPacketShownOnlyUpToItsMarker) {
  const std::string pkt = "~0018FPS-123456\r\nec\x7f";
  EXPECT_EQ(esc(pkt), "<START>0018FPS-...");
  EXPECT_EQ(esc(pkt.substr(1, pkt.size() - 2)), "0018FPS-...");  // body form
  EXPECT_EQ(esc(pkt, 4), "<START>001...");
  EXPECT_EQ(esc(pkt, 100), "<START>0018FPS-...");
  // The password token block: its kind and number only, never the cipher text.
  const std::string token = std::string("~0023B\x82\x00", 8) + "\x11\x7d\x3e\xfe" + "\x7f";
  EXPECT_EQ(esc(token), "<START>0023B<82><00>...");
  EXPECT_EQ(esc(token.substr(1, token.size() - 2)), "0023B<82><00>...");
  // Other binary blocks, such as firmware (kind 3), are shown whole.
  EXPECT_EQ(esc(std::string("~0009B\x83\x00\xab\x7f", 10)), "<START>0009B<83><00><ab><END>");
  // "PS-" elsewhere than at the start of the payload is ordinary text.
  EXPECT_EQ(esc("~0010Fzn-PS-1\x7f"), "<START>0010Fzn-PS-1<END>");
}

TEST(Trace, PasswordSettingsInConfigurationPacketsAreMasked) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Outgoing packet: the line ends stay visible.
      {"~0030Fks1-1234\r\nzn1-5\r\n!!-abcd\r\n\x7f",
       "<START>0030Fks1-***<0d><0a>zn1-5<0d><0a>!!-***<0d><0a><END>"},
      // Incoming body: key case, longer keys, ranges, empty values; ks4 and ks are no passwords.
      {"0040FKS2-pw\nks3x-q\nks4-v\nks-v\nks1:2-zz\nks1-a-b\nks1-",
       "0040FKS2-***<0a>ks3x-***<0a>ks4-v<0a>ks-v<0a>ks1:2-***<0a>ks1-***<0a>ks1-***"},
      // A raw read with several packets, and a piece that continues a cut packet.
      {"~0005A\x7f~0012Fks1-abc\r\n\x7f", "<START>0005A<END><START>0012Fks1-***<0d><0a><END>"},
      {"ks2-secret\r\n\x7f~0005A\x7f", "ks2-***<0d><0a><END><START>0005A<END>"},
      // Telemetry is not a configuration packet.
      {"0010Lks1-x", "0010Lks1-x"},
      // Keys as the record takes them: blanks and tabs around, a lone CR or a zero byte inside;
      // a lone CR ends no line, so the value goes on past it. A range may reach a password.
      {std::string(" \tk\rs1 -ab\rcd\r\n!\0! -x\nks0:2-y\nks 1-z", 36),
       " <09>k<0d>s1 -***<0d>***<0d><0a>!<00>! -***<0a>ks0:2-***<0a>ks 1-z"},
  };
  for (const Case& c : cases) EXPECT_EQ(esc(c.in), c.out) << c.out;
  // A limit inside a secret value shows no part of it.
  EXPECT_EQ(esc("~0012Fks1-abcdef\x7f", 12), "<START>0012Fks1-***...");
  EXPECT_EQ(esc("~0012Fks1-abcdef\x7f", 9), "<START>0012Fks1...");
}

TEST(Trace, MaskingHoldsAcrossReads) {
  auto reads = [](std::initializer_list<std::string> pieces) {
    TraceMasker m;
    std::vector<std::string> out;
    for (const std::string& p : pieces)
      out.push_back(m.escape(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
    return out;
  };
  using V = std::vector<std::string>;
  // A configuration packet cut inside a value, inside a key, at the dash, inside the header.
  EXPECT_EQ(reads({"~0030Fks1-ab", "ONE\r\nks2-x\x7f"}),
            (V{"<START>0030Fks1-***", "***<0d><0a>ks2-***<END>"}));
  EXPECT_EQ(reads({"~0030Fzn1-1\r\nk", "s1-ab\r\n\x7f"}),
            (V{"<START>0030Fzn1-1<0d><0a>k", "s1-***<0d><0a><END>"}));
  EXPECT_EQ(reads({"~0030F!!-", "ab\r\n\x7f"}), (V{"<START>0030F!!-***", "***<0d><0a><END>"}));
  EXPECT_EQ(reads({"~00", "30Fks1-ab\x7f"}), (V{"<START>00", "30Fks1-***<END>"}));
  // A password packet and the token: the rest stays hidden in the next read, to the packet's end.
  EXPECT_EQ(reads({"~0018FPS-12", "3456\x7f", "~0005A\x7f"}),
            (V{"<START>0018FPS-...", "...", "<START>0005A<END>"}));
  EXPECT_EQ(reads({"~0018FP", "S-123456\x7f"}), (V{"<START>0018FP", "S-..."}));
  EXPECT_EQ(reads({std::string("~0023B\x82", 7), std::string("\x00\x11\x22\x7f", 4)}),
            (V{"<START>0023B<82>", "<00>..."}));
  // A value that ended with its read leaves the next read alone.
  EXPECT_EQ(reads({"~0030Fks1-ab\r\n", "zn1-ab\x7f"}),
            (V{"<START>0030Fks1-***<0d><0a>", "zn1-ab<END>"}));
  // A trace line started afresh does not remember.
  TraceMasker m;
  m.escape(reinterpret_cast<const uint8_t*>("~0030Fks1-ab"), 12);
  m.reset();
  EXPECT_EQ(m.escape(reinterpret_cast<const uint8_t*>("cd\r\n"), 4), "cd<0d><0a>");

  // Cut anywhere, in two or into single bytes, a stream shows none of its secrets (Q, X, J and
  // the token's cipher byte 0xEE appear only in them) and all of a plain line.
  const std::string stream =
      std::string("~0005A\x7f~0060Fzn1-5\r\nks1-QXJ\r\nKS2-QQ-X\r\n!!-J\r\n") +
      "ks3x-XJ\nzn2-77\r\n\x7f~0020FPS-QXJXQ\r\n\x7f" +
      std::string("~0023B\x82\x00\xee\xee\x7f", 11) + "~0012Fks2-QQ";
  auto check = [&](const std::vector<std::string>& pieces) {
    TraceMasker tm;
    std::string all;
    for (const std::string& p : pieces)
      all += tm.escape(reinterpret_cast<const uint8_t*>(p.data()), p.size()) + "|";
    EXPECT_EQ(all.find_first_of("QXJ"), std::string::npos) << all;
    EXPECT_EQ(all.find("<ee>"), std::string::npos) << all;
    std::string plain = all;
    for (size_t at; (at = plain.find('|')) != std::string::npos;) plain.erase(at, 1);
    EXPECT_NE(plain.find("zn2-77<0d><0a>"), std::string::npos) << all;
  };
  for (size_t cut = 0; cut <= stream.size(); ++cut)
    check({stream.substr(0, cut), stream.substr(cut)});
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  check(bytes);
}

TEST(Trace, LinesCarryTimeStampLabelAndLineEnd) {
  EXPECT_TRUE(std::regex_match(out::time_stamp(), std::regex(kStamp)));
  CapturedOut cap;
  out::notice("prefix text");
  out::notice("bare");
  const uint8_t bytes[] = {0x7E, 0x30, 0x7F};
  debug_mode = dm_s2 = true;
  trace_bytes(out::Trace::s2, " >>>PK7_OUT_CMD       ", bytes, 3);
  debug_mode = dm_s2 = false;
  out::notice(escape_bytes(bytes, 3, 2));
  out::notice("Error size query body");
  const std::string out = cap.text();
  const std::regex expected(kStamp + "prefix text\n" + kStamp + "bare\n" + kStamp +
                            " >>>PK7_OUT_CMD       <START>0<END>\n" + kStamp +
                            "<START>0\\.\\.\\.\n" + kStamp + "Error size query body\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}
