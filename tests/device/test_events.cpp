/*
 * Builds binary event blocks by hand, passes them to DevParser::get_list_dev_events and compares
 * the result with two renderings, a JSON document and a CRLF text listing. A parse replaces the
 * list in p.events and both renderings read that list, so the parse has to come before json() or
 * file(). The description table that supplies the event texts is checked separately.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "device/event_descr.h"

using namespace quorvane;

namespace {

struct Ev {
  uint32_t stamp;
  int32_t id;
  uint16_t code;
  uint8_t part, zone, user, ext, flags;
};

// Emits the lowest byte first, so 130 written in two bytes becomes 82 00. The bytes argument must
// not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// After the two-byte count a record takes 4 + 4 + 2 + 5 = 15 bytes, so two events make a block of
// 32 bytes. The fields are written one by one because a raw copy of Ev would bring in struct
// padding and the byte order of the host.
std::vector<uint8_t> block(const std::vector<Ev>& evs) {
  std::vector<uint8_t> b;
  put_le(b, uint32_t(evs.size()), 2);
  for (const auto& e : evs) {
    put_le(b, e.stamp, 4);
    put_le(b, uint32_t(e.id), 4);
    put_le(b, e.code, 2);
    b.insert(b.end(), {e.part, e.zone, e.user, e.ext, e.flags});
  }
  return b;
}

std::string json(DevParser& p) {
  std::string t;
  p.dev_events_to_json(t);
  return t;
}

std::string file(DevParser& p) {
  std::string t;
  p.dev_events_to_file(t);
  return t;
}

}  // namespace

TEST(EventJournal, DescriptionTable) {
  EXPECT_STREQ(event_descr("E130"), "Тревога в зоне");
  EXPECT_STREQ(event_descr("R130"), "Восстановление зоны");
  EXPECT_STREQ(event_descr("E110"), "Тревога ПОЖАР");
  EXPECT_STREQ(event_descr("R151"), "Восстанолвение после тревоги ГАЗ");
  EXPECT_STREQ(event_descr("E903"), "Обновление ПО");
  // A lookup has to match the whole qualified code, including its case: "E13" and "E1300" must not
  // hit E130, and "e130" is not "E130". A miss gives an empty string and not a null pointer, which
  // the renderings can print as it is.
  for (const char* missing : {"R121", "e130", "E13", "E1300", "X130", "", "E"})
    EXPECT_STREQ(event_descr(missing), "") << missing;
  // Every qualified code is listed once, so the first match is the only one.
  for (int i = 0; i < kEventDescrs; ++i)
    for (int j = i + 1; j < kEventDescrs; ++j)
      EXPECT_FALSE(kEventDescriptions[i].qualifier == kEventDescriptions[j].qualifier &&
                   std::strcmp(kEventDescriptions[i].code, kEventDescriptions[j].code) == 0)
          << kEventDescriptions[i].code;
  EXPECT_EQ(DevParser().get_event_descr_utf8("E305"), "Перезагрузка устройства");
}

TEST(EventJournal, BlockLengthDecidesTheRecords) {
  DevParser p;
  const Ev a{0, 1, 130, 1, 2, 0, 0, 1}, b{60, 2, 130, 1, 2, 0, 0, 0};
  p.get_list_dev_events(block({a, b}));
  EXPECT_EQ(p.events.size(), 2u);

  std::vector<uint8_t> longer = block({a, b});
  // Eight extra bytes are less than one 15-byte record, so the incomplete tail must not become a
  // third event.
  longer.insert(longer.end(), 8, 0xFF);
  p.get_list_dev_events(longer);
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[1].stamp, 60u);

  std::vector<uint8_t> wrong_count = block({a});
  wrong_count[0] = 9;  // the count plays no part
  p.get_list_dev_events(wrong_count);
  EXPECT_EQ(p.events.size(), 1u);

  // A block with a count and no records must empty the list left by the previous parse.
  p.get_list_dev_events({0, 0});
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(json(p), "{\"result\":[ ]}");
  EXPECT_EQ(file(p), "События прибора:\r\n");
}

TEST(EventJournal, JsonDocument) {
  DevParser p;
  // Flags 1 and 33 give the letter E and flags 0 give R, while "state" prints the whole flags
  // value. With flags 33 the 4 appears under "rnet" instead of "ext"; with flags 0 the 9 stays in
  // "ext". The id is padded to eight characters including the sign, so -1 becomes -0000001, and a
  // nine-digit id is not cut.
  p.get_list_dev_events(block({{0, 1, 130, 1, 2, 0, 0, 1},
                               {1600000000, 123456789, 130, 3, 4, 5, 0, 0},
                               {86399, 5, 121, 0, 0, 0, 9, 0},
                               {0, -1, 65535, 255, 255, 255, 4, 33}}));
  EXPECT_EQ(json(p),
            "{\"result\":[ "
            "{\"date\":\"01.01.1970\",\"time\":\"00:00:00\",\"id\":\"00000001\",\"state\":\"1\","
            "\"event\":\"E130\",\"text\":\"Тревога в зоне\",\"part\":\"1\",\"zona\":\"2\","
            "\"user\":\"0\",\"ext\":\"0\",\"rnet\":\"0\"},"
            "{\"date\":\"13.09.2020\",\"time\":\"12:26:40\",\"id\":\"123456789\",\"state\":\"0\","
            "\"event\":\"R130\",\"text\":\"Восстановление зоны\",\"part\":\"3\",\"zona\":\"4\","
            "\"user\":\"5\",\"ext\":\"0\",\"rnet\":\"0\"},"
            "{\"date\":\"01.01.1970\",\"time\":\"23:59:59\",\"id\":\"00000005\",\"state\":\"0\","
            "\"event\":\"R121\",\"text\":\"\",\"part\":\"0\",\"zona\":\"0\","
            "\"user\":\"0\",\"ext\":\"9\",\"rnet\":\"0\"},"
            "{\"date\":\"01.01.1970\",\"time\":\"00:00:00\",\"id\":\"-0000001\",\"state\":\"33\","
            "\"event\":\"E65535\",\"text\":\"\",\"part\":\"255\",\"zona\":\"255\","
            "\"user\":\"255\",\"ext\":\"0\",\"rnet\":\"4\"}]}");
}

TEST(EventJournal, TextFile) {
  DevParser p;
  // The second event has flags 33 as in the JSON test, but the listing keeps its 4 in the last
  // column. The listing also numbers the events from 001 and writes the qualifier in lower case.
  p.get_list_dev_events(block({{0, 1, 130, 1, 2, 3, 0, 1}, {86399, 5, 121, 0, 0, 0, 4, 33}}));
  EXPECT_EQ(file(p),
            "События прибора:\r\n"
            "001 01.01.1970 00:00:00 ID  :00000001 e130 Тревога в зоне РЗД : 1 ЗОНА: 2 ПЛЗ :  3 "
            "Р\x41СШ:  0\r\n"
            "002 01.01.1970 23:59:59 ID  :00000005 e121 Принуждение РЗД : 0 ЗОНА: 0 ПЛЗ :  0 "
            "Р\x41СШ:  4\r\n");
}
