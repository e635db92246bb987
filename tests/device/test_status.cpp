/*
 * Checks the JSON status report that the interface polls. Telemetry lines go through parse_tmt
 * into p.tmt, tmt_to_status_dev moves them into p.device_status, and status_to_json renders that
 * record; some fields are set directly where no telemetry line supplies them. Whole-document
 * comparisons fix the order and quoting of the keys, while the later tests search for fragments.
 * The last test runs the writing and the reading side on two threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device/dev_parser.h"

using namespace quorvane;

namespace {

// Both calls are needed, in this order: parse_tmt collects the values and tmt_to_status_dev
// applies them to the record that the report reads. The offset 5 skips the header "0000L".
void feed(DevParser& p, const std::string& payload) {
  // Built as text first: g++ 12 at -O2 takes an insert into the short vector for an overflow.
  const std::string bytes = "0000L" + payload;
  const std::vector<uint8_t> body(bytes.begin(), bytes.end());
  p.parse_tmt(body, 5);
  p.tmt_to_status_dev();
}

// The text starts non-empty so that a status_to_json which appended instead of replacing would
// fail the whole-document comparisons.
std::string report(DevParser& p) {
  std::string text = "left over";
  p.status_to_json(text);
  return text;
}

}  // namespace

TEST(StatusReport, RightAfterStart) {
  DevParser p;
  p.device_status.com.clear();  // the machine's own ports do not belong in the document
  EXPECT_EQ(
      report(p),
      "{\"result\":{\"devtype\":\"\",\"status\":\"1\","
      "\"statusready\":{\"rcfg\":\"0\",\"rmsg\":\"0\",\"rlog\":\"0\",\"rupd\":\"0\"},"
      "\"progress\":{\"cfg\":\"0\",\"msg\":\"0\",\"log\":\"0\",\"logmax\":\"0\",\"upd\":\"0\"},"
      "\"update\":false,\"com\":[],\"sim\":\"\",\"gsm\":\"\",\"server\":\"\","
      "\"power_mode\":\"\",\"power_value\":\"\",\"power_ext\":\"\",\"tamper\":\"\",\"t\":\"\","
      "\"balance\":\"\",\"modem\":\"\",\"xcpu\":\"\",\"learnkey\":\"\","
      "\"part\":[],\"ext\":[],\"ok\":[],\"lm\":[],"
      "\"ident\":\"\",\"date\":\"\",\"time\":\"\",\"temp_server\":{\"ip\":\"\",\"port\":\"\"}}}");
}

TEST(StatusReport, PanelStateInOneDocument) {
  DevParser p;
  // com is held as a ready piece of a JSON array, quotes included, and goes between the brackets
  // as it stands. cfg_update is likewise printed without quotes, so its text has to be a valid
  // JSON literal such as true.
  p.device_status.com = "\"/dev/ttyUSB0\",\"/dev/ttyACM0\"";
  p.device_status.progress_logmax = "250";
  p.device_status.cfg_update = "true";
  // Part 10 is sent before part 2 but must be listed after it, so parts are ordered by number and
  // not by arrival or as text. In tmt10 the number 0 addresses the panel's own tamper and 1
  // addresses expander 1. The status becomes 3 and modem "0" as side effects of the tmt00 line.
  feed(p,
       "+tmt00-1.abc\r\n+tmt01-ok\r\n+tmt03-80\r\n+tmt12-*3\r\n+tmt10-0.1\r\n+tmt10-1.0\r\n"
       "+tmt06-10.b\r\n+tmt06-2.a\r\n+tmt11-1.on\r\n+tmt07-1.3\r\n+tmt08-1.51\r\n"
       "+tmt15-id\r\n+tmt16-0\r\n+tmt17-1.2\r\n");
  EXPECT_EQ(
      report(p),
      "{\"result\":{\"devtype\":\"ABC\",\"status\":\"3\","
      "\"statusready\":{\"rcfg\":\"0\",\"rmsg\":\"0\",\"rlog\":\"0\",\"rupd\":\"0\"},"
      "\"progress\":{\"cfg\":\"0\",\"msg\":\"0\",\"log\":\"0\",\"logmax\":\"250\",\"upd\":\"0\"},"
      "\"update\":true,\"com\":[\"/dev/ttyUSB0\",\"/dev/ttyACM0\"],\"sim\":\"ok\",\"gsm\":\"80%\","
      "\"server\":\"\",\"power_mode\":\"\",\"power_value\":\"\",\"power_ext\":\"\","
      "\"tamper\":\"OFF\",\"t\":\"-3\",\"balance\":\"\",\"modem\":\"0\",\"xcpu\":\"\","
      "\"learnkey\":\"\","
      "\"part\":[{\"N\":\"2\",\"S\":\"a\"},{\"N\":\"10\",\"S\":\"b\"}],"
      "\"ext\":[{\"N\":\"1\",\"S\":\"\",\"T\":\"ON\"}],"
      "\"ok\":[{\"N\":\"1\",\"S\":\"on\"}],\"lm\":[{\"N\":\"1\",\"S\":\"3\",\"R\":\"5.1\"}],"
      "\"ident\":\"id\",\"date\":\"01.01.1970\",\"time\":\"00:00:00\","
      "\"temp_server\":{\"ip\":\"1\",\"port\":\"2\"}}}");
  // Rendering changes the record: the telemetry value was "abc" and becomes upper case during
  // status_to_json, so the report is not a pure read and needs the same protection as a write.
  EXPECT_EQ(p.device_status.devtype, "ABC");  // upper-cased in the record itself
}

TEST(StatusReport, PanelTextsCannotBreakTheDocument) {
  DevParser p;
  p.device_status.com.clear();
  feed(p, "+tmt15-a\"b\\c\td\r\n+tmt06-1.\"}\r\n+tmt05-1.2.\x01q\r\n");
  const std::string text = report(p);
  EXPECT_NE(text.find("\"ident\":\"a\\\"b\\\\c\\td\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"part\":[{\"N\":\"1\",\"S\":\"\\\"}\"}],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"power_ext\":\"\\u0001q\","), std::string::npos) << text;
}

// Panel texts arrive in Windows-1251; the page must get UTF-8 (power_ext is converted on arrival).
TEST(StatusReport, PanelTextsAreUtf8) {
  DevParser p;
  p.device_status.com.clear();
  feed(p, "+tmt15-\xcf\xf0\r\n+tmt05-1.2.\xcf\r\n+tmt06-1.\xe0\r\n");
  // Assigned after feed and in the panel's encoding, because the report itself has to convert this
  // field.
  p.device_status.progress_logmax = "25\xcf";  // the log size text as a "TL-" answer brings it
  const std::string text = report(p);
  EXPECT_NE(text.find("\"logmax\":\"25\xd0\x9f\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"ident\":\"\xd0\x9f\xd1\x80\","), std::string::npos) << text;
  // This field is already UTF-8 in the record. Converting it again in the report would treat D0
  // and 9F as two separate Windows-1251 letters and garble the text.
  EXPECT_NE(text.find("\"power_ext\":\"\xd0\x9f\","), std::string::npos) << text;
  EXPECT_NE(text.find("{\"N\":\"1\",\"S\":\"\xd0\xb0\"}"), std::string::npos) << text;
}

TEST(StatusReport, ExpanderListHasThirtyTwoObjects) {
  DevParser p;
  // Only expander 5 is named, yet the report must list all 32, with state 1 for number 5 and state
  // 0 for the others.
  feed(p, "+tmt09-5.\r\n");
  const std::string text = report(p);
  size_t objects = 0;
  // Counts expanders by their "T" key, which works because the top-level key is a lower-case "t"
  // and the search is case-sensitive.
  for (size_t at = text.find("\"T\":"); at != std::string::npos; at = text.find("\"T\":", at + 1))
    ++objects;
  EXPECT_EQ(objects, 32u);
  EXPECT_NE(text.find("\"ext\":[{\"N\":\"1\",\"S\":\"0\",\"T\":\"\"},"), std::string::npos);
  EXPECT_NE(text.find("{\"N\":\"5\",\"S\":\"1\",\"T\":\"\"}"), std::string::npos);
  EXPECT_NE(text.find("{\"N\":\"32\",\"S\":\"0\",\"T\":\"\"}],"), std::string::npos);
}

// Telemetry arrives on the exchange thread while the interface polls; run under TSan.
TEST(StatusReport, PollingWhileTelemetryArrives) {
  DevParser p;
  std::thread exchange([&p] {
    // The model name changes from round to round, so the new-model set-up also runs against the
    // reader, and the part number grows to 199. The expander line makes the report walk a list
    // that is being written.
    for (int i = 0; i < 200; ++i)
      feed(p, "+tmt00-1.m" + std::to_string(i % 3) + "\r\n+tmt06-" + std::to_string(i) +
                  ".on\r\n+tmt09-1.\r\n");
  });
  std::string text;
  // The documents made here are not inspected, since their content depends on timing; the loop
  // exists to overlap with the writer.
  for (int i = 0; i < 200; ++i) p.status_to_json(text);
  // Joining first guarantees that the last round has been applied, so part 199 must be present in
  // the final document.
  exchange.join();
  p.status_to_json(text);
  EXPECT_NE(text.find("{\"N\":\"199\",\"S\":\"on\"}"), std::string::npos);
}
