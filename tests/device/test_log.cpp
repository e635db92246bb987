#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

// A log packet: 5-byte header, the "last" byte, then the records.
std::vector<uint8_t> packet(uint8_t last, const std::string& records) {
  // Built as text first: g++ 12 at -O2 takes an insert into the short vector for an overflow.
  const std::string bytes = "0000G" + std::string(1, char(last)) + records;
  // The two iterators select the range constructor of the vector, so the result holds the bytes of
  // the text and not a list of two elements.
  return {bytes.begin(), bytes.end()};
}

std::string page(DevParser& p, int32_t start, int32_t count) {
  std::string t;
  p.dev_log_to_json(t, start, count);
  return t;
}

// Inserts its arguments without escaping them, so a caller that expects quotes or backslashes in
// the JSON must pass them already escaped.
std::string item(const char* date, const char* time, const char* type, const char* text) {
  return std::string("{\"date\":\"") + date + "\",\"time\":\"" + time + "\",\"type\":\"" + type +
         "\",\"text\":\"" + text + "\"}";
}

}  // namespace

TEST(DeviceLog, PacketsAddRecordsAndProgress) {
  DevParser p;
  p.device_status.status.store(Status::reading_log);
  p.device_status.rlog = "1";
  p.log_max = 4;
  EXPECT_EQ(p.parse_log(packet(0, std::string("a\0\0b", 4)), 5), 1);
  EXPECT_EQ(p.log_lines, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(p.log_got.load(), 3);
  EXPECT_EQ(p.device_status.progress_log, "75");
  EXPECT_EQ(p.status(), Status::reading_log);

  p.parse_log(packet(0, std::string("c\0\r\n", 4)), 5);  // a trailing CR LF is no record
  EXPECT_EQ(p.log_lines.size(), 4u);
  EXPECT_EQ(p.device_status.progress_log, "100");

  p.parse_log(packet(1, ""), 5);
  EXPECT_EQ(p.log_lines.size(), 4u);
  EXPECT_EQ(p.status(), Status::idle);
  EXPECT_EQ(p.device_status.rlog, "2");

  DevParser q;
  q.parse_log(packet(2, "x"), 5);  // without an announced size the progress stays
  q.parse_log({'0', '0', '0', '0', 'G'}, 5);
  EXPECT_EQ(q.log_lines, std::vector<std::string>{"x"});
  EXPECT_EQ(q.device_status.progress_log, "0");
  q.log_max = 4;  // a packet without payload still brings the progress up to date
  q.parse_log({'0', '0', '0', '0', 'G'}, 5);
  EXPECT_EQ(q.device_status.progress_log, "25");
}

TEST(DeviceLog, JsonPages) {
  DevParser p;
  // The times are hexadecimal seconds since 1970 in UTC: 5F5E1000 is 1600000000, 3C is 60 and E10
  // is 3600.
  p.log_lines = {"5F5E1000::ER::abc", "0::MS::b", "3C::XX::c", "E10::ER::d"};
  const std::string a = item("13.09.2020", "12:26:40", "ER", "abc");
  const std::string b = item("01.01.1970", "00:00:00", "MS", "b");
  const std::string c = item("01.01.1970", "00:01:00", "XX", "c");
  const std::string d = item("01.01.1970", "01:00:00", "ER", "d");
  // "number" is the record total minus start, capped by count when count is positive. Start 2 with
  // count 3 leaves 4 - 2 = 2, and start 6 gives -2 with an empty list. A start of -1 with count 2
  // covers positions -1 and 0, so one record is printed although the number says 2. A count of
  // zero or below means up to the end.
  struct {
    int32_t start, count;
    std::string expected;
  } cases[] = {
      {0, 0, "{\"result\":{\"number\":\"4\",\"log\":[" + a + "," + b + "," + c + "," + d + "]}}"},
      {2, 3, "{\"result\":{\"number\":\"2\",\"log\":[" + c + "," + d + "]}}"},
      {1, 1, "{\"result\":{\"number\":\"1\",\"log\":[" + b + "]}}"},
      {6, 2, "{\"result\":{\"number\":\"-2\",\"log\":[]}}"},
      {-1, 2, "{\"result\":{\"number\":\"2\",\"log\":[" + a + "]}}"},
      {1, -5, "{\"result\":{\"number\":\"3\",\"log\":[" + b + "," + c + "," + d + "]}}"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(page(p, k.start, k.count), k.expected) << k.start << "," << k.count;
}

TEST(DeviceLog, TextFile) {
  DevParser p;
  // In the listing ER becomes ERR, MS becomes INF, and the unlisted type XX falls through to WNG.
  p.log_lines = {"5F5E1000::ER::abc", "0::MS::b", "3C::XX::c"};
  std::string t;
  p.dev_log_to_file(t);
  EXPECT_EQ(t,
            "Логи прибора:\r\n"
            "ERR: 13.09.2020 12:26:40 abc\r\n"
            "INF: 01.01.1970 00:00:00 b\r\n"
            "WNG: 01.01.1970 00:01:00 c\r\n");
  // Reusing t shows that the call replaces the old text instead of appending to it.
  p.log_lines.clear();
  p.dev_log_to_file(t);
  EXPECT_EQ(t, "Логи прибора:\r\n");
}

TEST(DeviceLog, UnreadableRecordsAreSkippedWithANotice) {
  DevParser p;
  // The faulty records have two or four fields, a time that is not hexadecimal, or a time too
  // large to convert. They are left out of the page but still counted, hence "number" 6 with a
  // single item. The last record, with 10 hexadecimal for 16 seconds, proves that reading goes on
  // after a bad one.
  p.log_lines = {"x::y", "a::b::c::d", "zz::ER::t", "", "1FFFFFFFFFFFFFFFF::ER::big", "10::ER::ok"};
  CapturedOut cap;
  const std::string text = page(p, 0, 0);
  const std::string out = cap.take();
  EXPECT_EQ(text, "{\"result\":{\"number\":\"6\",\"log\":[" +
                      item("01.01.1970", "00:00:16", "ER", "ok") + "]}}");
  for (const char* r : {"x::y\n", "a::b::c::d\n", "zz::ER::t\n", "1FFFFFFFFFFFFFFFF::ER::big\n"})
    EXPECT_NE(out.find(std::string("dev_log_to_json: No parse log record: ") + r),
              std::string::npos)
        << out;

  cap.take();
  std::string file;
  p.dev_log_to_file(file);
  const std::string out2 = cap.take();
  EXPECT_EQ(file, "Логи прибора:\r\nERR: 01.01.1970 00:00:16 ok\r\n");
  EXPECT_NE(out2.find("dev_log_to_file: No parse log record: x::y\n"), std::string::npos);
}

TEST(DeviceLog, PanelTextsBecomeUtf8AndStayWhole) {
  DevParser p;
  // 600 characters make sure that a long record isn't cut by a fixed-size buffer on its way into
  // either output.
  const std::string long_text(600, 'w');
  p.log_lines = {"0::ER::\xCF\xF0\"\\", "0::MS::" + long_text};
  const std::string text = page(p, 0, 0);
  EXPECT_EQ(text, "{\"result\":{\"number\":\"2\",\"log\":[" +
                      item("01.01.1970", "00:00:00", "ER", "\xD0\x9F\xD1\x80\\\"\\\\") + "," +
                      item("01.01.1970", "00:00:00", "MS", long_text.c_str()) + "]}}");
  std::string file;
  p.dev_log_to_file(file);
  // The listing gets the same UTF-8 conversion, but the quote and the backslash stay single
  // because JSON escaping has no place in plain text.
  EXPECT_EQ(file,
            "Логи прибора:\r\nERR: 01.01.1970 00:00:00 \xD0\x9F\xD1\x80\"\\\r\nINF: "
            "01.01.1970 00:00:00 " +
                long_text + "\r\n");
}
