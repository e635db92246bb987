// PK7 framing limits, stuffing, receipts and the command templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/pk7.h"

using namespace quorvane;

namespace {

// Built from the iterators, so zero bytes inside a packet are kept.
std::string str(const Packet& p) { return std::string(p.begin(), p.end()); }
std::string str(const Pk7Template& t) { return std::string(t.bytes, t.bytes + t.size); }

}  // namespace

TEST(Pk7Framing, EmptyPayloadAndLengthLimit) {
  Packet out;
  ASSERT_TRUE(form_pk7_packet_txt('F', nullptr, 0, out));
  EXPECT_EQ(str(out), "~0005F\x7F");

  std::string payload(507, 'a');
  const auto* d = reinterpret_cast<const uint8_t*>(payload.data());
  // 507 is the longest payload: with four digits and the type letter it gives the length 512. The
  // packet itself has 514 bytes, as the start and end bytes are not counted in the digits.
  ASSERT_TRUE(form_pk7_packet_txt('F', d, 507, out));
  EXPECT_EQ(str(out).substr(0, 6), "~0512F");
  EXPECT_EQ(out.size(), 507u + 7);
  ASSERT_TRUE(form_pk7_packet_binary('B', d, 507, out));
  EXPECT_EQ(str(out).substr(0, 6), "~0512B");

  payload.push_back('a');
  // One byte more is refused by both functions, and the caller's packet keeps its previous content
  // instead of being cleared or half written.
  const Packet before = out;
  EXPECT_FALSE(
      form_pk7_packet_txt('F', reinterpret_cast<const uint8_t*>(payload.data()), 508, out));
  EXPECT_FALSE(
      form_pk7_packet_binary('B', reinterpret_cast<const uint8_t*>(payload.data()), 508, out));
  EXPECT_EQ(out, before);
}

TEST(Pk7Framing, BinaryStuffsOnlyTheThreeSpecialBytes) {
  const uint8_t data[] = {0x83, 0x7E};
  Packet out;
  ASSERT_TRUE(form_pk7_packet_binary('B', data, 2, out));
  EXPECT_EQ(out, (Packet{0x7E, '0', '0', '0', '7', 'B', 0x83, 0x7D, 0x3E, 0x7F}));

  // The neighbours 0x7C and 0x80 check both edges of the stuffed range. Three of the five bytes
  // double, so the digits say 10 while the packet has 15 bytes.
  const uint8_t all[] = {0x7C, 0x7D, 0x7E, 0x7F, 0x80};
  ASSERT_TRUE(form_pk7_packet_binary('B', all, 5, out));
  // Length digits count the payload before stuffing.
  EXPECT_EQ(out, (Packet{0x7E, '0', '0', '1', '0', 'B', 0x7C, 0x7D, 0x3D, 0x7D, 0x3E, 0x7D, 0x3F,
                         0x80, 0x7F}));

  // Text packets are copied as they are.
  ASSERT_TRUE(form_pk7_packet_txt('F', all, 5, out));
  // Since text is not stuffed, a 0x7E or 0x7F in it would be taken for a packet boundary by the
  // receiver. Payloads that can hold such bytes have to go through the binary form.
  EXPECT_EQ(out, (Packet{0x7E, '0', '0', '1', '0', 'F', 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x7F}));
}

TEST(Pk7Framing, ByteStuffingInPlace) {
  // Each special byte becomes 0x7D and the byte ^ 0x40, here 0x7F ^ 0x40 = 0x3F. The inserted 0x7D
  // is itself a special value, so the walk must step past it or it would be stuffed again.
  std::list<uint8_t> l{0x7F, 0x7F, 0x01};
  byte_stuffing(l);
  EXPECT_EQ(l, (std::list<uint8_t>{0x7D, 0x3F, 0x7D, 0x3F, 0x01}));
}

TEST(Pk7Catalogue, ReceiptsAndTemplatesAreCompleteAndSelfConsistent) {
  const struct {
    const Pk7Template& t;
    const char* text;
  } all[] = {
      {acknowledge_OK, "~0005A"},
      {acknowledge_AN1, "~0007AN1"},
      {acknowledge_AN2, "~0007AN2"},
      {acknowledge_AN5, "~0007AN5"},
      {cmd_sf, "~0007FSF"},
      {cmd_cf11, "~0010FCF-11"},
      {cmd_ec, "~0007FEC"},
      {cmd_pl, "~0007FPL"},
      {cmd_ls, "~0007FLS"},
      {cmd_dl, "~0007FDL"},
      {cmd_mh, "~0007FMH"},
      {cmd_re, "~0007FRE"},
      {cmd_fr, "~0007FFR"},
      {cmd_ul_1, "~0009FUL-1"},
      {cmd_ul_2, "~0009FUL-2"},
      {cmd_ad, "~0007FAD"},
      {cmd_ep, "~0009FEP-?"},
      {cmd_er, "~0007FER"},
      {cmd_efx, "~0008FEF?"},
      {cmd_efxx, "~0009FEF??"},
      {cmd_eax, "~0008FEA?"},
      {cmd_eaxx, "~0009FEA??"},
      {xxpgN_1, "~0012FXXPG?-1"},
      {xxpgNN_1,
       "~0013FXXPG?"
       "?-1"},
      {xxpg1_0, "~0012FXXPG1-0"},
      {kkN_1, "~0010FKK?-1"},
      {kkN_0, "~0010FKK?-0"},
      {ss1_x, "~0010FSS1-?"},
      {ss2_x, "~0010FSS2-?"},
      {kt_N, "~0009FKT-?"},
  };
  for (const auto& e : all) {
    const std::string s = str(e.t);
    EXPECT_EQ(s, std::string(e.text) + "\x7F");
    // Reads the last three of the four digits, enough for these short packets. "~0007FSF" and its
    // end byte take 9 bytes, and without the start and end bytes 7 are left, as the digits say.
    const int digits = std::atoi(s.substr(2, 3).c_str());
    EXPECT_EQ(digits, int(e.t.size) - 2) << e.text;
  }
}

TEST(Pk7Catalogue, FillTemplatePlaceholdersInOrder) {
  // Filling swaps placeholders for characters one by one and leaves the size alone, so the length
  // digits of the template stay right for any value.
  EXPECT_EQ(str(fill_template(cmd_ep, "5")), "~0009FEP-5\x7F");
  EXPECT_EQ(str(fill_template(xxpgNN_1, "12")), "~0013FXXPG12-1\x7F");
  EXPECT_EQ(str(fill_template(cmd_efxx, "34")), "~0009FEF34\x7F");
  EXPECT_EQ(str(fill_template(cmd_sf)), "~0007FSF\x7F");
  // A short value leaves the rest of the placeholders, extra characters are ignored.
  EXPECT_EQ(str(fill_template(cmd_eaxx, "7")), "~0009FEA7?\x7F");
  EXPECT_EQ(str(fill_template(kt_N, "89")), "~0009FKT-8\x7F");
  EXPECT_EQ(str(fill_template(kt_N, nullptr)), "~0009FKT-?\x7F");
  // The template itself is not changed by filling a copy.
  EXPECT_EQ(str(kt_N), "~0009FKT-?\x7F");
}

namespace {

// The events of `chunks` read one after the other, bodies shown as text, "lost" and "no start"
// by name; then what is carried over.
std::string deframe(const std::vector<std::string>& chunks, Pk7Rx& rx) {
  // The list is shared by all the chunks and pk7_deframe appends to it, while rx carries an
  // unfinished body and a pending escape from one chunk to the next.
  std::vector<Pk7Frame> frames;
  for (const std::string& c : chunks)
    pk7_deframe(rx, reinterpret_cast<const uint8_t*>(c.data()), c.size(), frames);
  std::string out;
  for (const Pk7Frame& f : frames)
    out += f.kind == Pk7Frame::body   ? "[" + str(f.bytes) + "]"
           : f.kind == Pk7Frame::lost ? "lost;"
                                      : "no start;";
  return out;
}

}  // namespace

TEST(Pk7Deframe, BodiesLossesAndStrayBytes) {
  const struct {
    std::vector<std::string> chunks;
    const char* events;
    const char* left;  // the unfinished body
    bool in_body, escaped;
  } cases[] = {
      {{"\x7E"
        "0005A\x7F"},
       "[0005A]",
       "",
       false,
       false},
      {{"\x7E"
        "00",
        "05A\x7F"},
       "[0005A]",
       "",
       false,
       false},
      {{"\x7E"
        "0007B\x7D",
        "\x3E\x41\x7F"},
       "[0007B\x7E"
       "A]",
       "",
       false,
       false},
      {{"noise\x7E"
        "0005A\x7F"
        "more"},
       "[0005A]",
       "",
       false,
       false},
      {{"\x7E"
        "00\x7E"
        "0005A\x7F"},
       "lost;[0005A]",
       "",
       false,
       false},
      {{"\x7E\x7E"
        "0005A\x7F"},
       "[0005A]",
       "",
       false,
       false},  // nothing begun, nothing lost
      {{"\x7F", "\x7E\x7F"}, "no start;no start;", "", false, false},
      // An escape (noise, or the rest of a cut packet) ends with the next start byte: the packet
      // after it loses nothing.
      {{"\x7D\x7F",
        "x\x7E"
        "0005A\x7F"},
       "no start;[0005A]",
       "",
       false,
       false},
      {{"\x7E"
        "00\x7D",
        "\x7E"
        "0005A\x7F"},
       "lost;[0005A]",
       "",
       false,
       false},
      {{"\x7E"
        "0012L+tmt"},
       "",
       "0012L+tmt",
       true,
       false},
      {{"\x7E"
        "00\x7D"},
       "",
       "00",
       true,
       true},
  };
  for (const auto& c : cases) {
    Pk7Rx rx;
    EXPECT_EQ(deframe(c.chunks, rx), c.events) << c.events;
    EXPECT_EQ(str(rx.current_packet), c.left) << c.events;
    EXPECT_EQ(rx.form_enable, c.in_body) << c.events;
    EXPECT_EQ(rx.next_inv, c.escaped) << c.events;
  }
}

TEST(Pk7Deframe, BodyLongerThanAnyValidOneIsDropped) {
  Pk7Rx rx;
  // The body is full after kMaxRxBody bytes but not yet lost; the "y" is the one too many. Reading
  // then stands outside a body, so the end byte that follows has no start.
  EXPECT_EQ(deframe({"\x7E" + std::string(kMaxRxBody, 'x'), "y\x7F"}, rx), "lost;no start;");
  EXPECT_TRUE(rx.current_packet.empty());
  // The same state is used again, which also shows that it recovers after a loss. The 2 stands for
  // the brackets that deframe() puts around a body.
  EXPECT_EQ(deframe({"\x7E" + std::string(kMaxRxBody, 'x') + "\x7F"}, rx).size(), kMaxRxBody + 2)
      << "the longest body still passes";
}

TEST(Pk7Deframe, UndoesTheFraming) {
  std::string payload;
  // Every byte value occurs once, including the start, end and escape bytes and zero. The counter
  // is an int because an 8-bit one could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) payload += char(b);
  Packet framed;
  ASSERT_TRUE(form_pk7_packet_binary('B', reinterpret_cast<const uint8_t*>(payload.data()),
                                     payload.size(), framed));
  Pk7Rx rx;
  // The body comes back with its digits and type letter, 256 + 5 = 261, and with the payload as it
  // was before stuffing.
  EXPECT_EQ(deframe({str(framed)}, rx), "[0261B" + payload + "]");
}
