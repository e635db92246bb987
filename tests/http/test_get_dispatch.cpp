/*
 * Sends GET targets to the server and tells from each reply which query was picked, then looks
 * closer at what single queries report: pending settings, silence on the line, port state,
 * firmware state and the log. A table pairing targets with kinds of answer drives the dispatch
 * test. Where a port is needed, a pseudo-terminal takes its place. The device clock and the
 * engine's settle time are shared state, so the tests that change them set them again before they
 * end.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "device/record_sink.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "query_fixture.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

const std::string P = "/tuning/device?id=-1&";

// Kinds of reply the dispatch test tells apart. A new kind needs its own case in the switch below,
// or its rows would check nothing but is_exit.
enum class Answer {
  Status,
  Changes,
  Events,
  Command,
  Config,
  Log,
  Version,
  Disks,
  Page,
  Css,
  Exit,
  Ports,
  Templates,
  NotFound
};

struct Route {
  std::string target;
  Answer answer;
};

class GetDispatch : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    put_file("js/index.html", "<html>start</html>");
    put_file("js/scenario/index.html", "<html>scenario</html>");
    put_file("js/style.css", "body{}");
    // It has the name of js/style.css but other content, so a path climbing out of js/ would find
    // a file to serve.
    put_file("style.css", "outside js");
    put_file("devs/CT_8.ini", "[Main]\n");
  }
};

std::string rmsg() {
  MutexLock lock(http_mutex);
  return parser().device_status.rmsg;
}

void set_rmsg(const char* v) {
  MutexLock lock(http_mutex);
  parser().device_status.rmsg = v;
}

TEST_F(GetDispatch, OrderOfTestsPicksTheQuery) {
  // Some names must end the target, so one more "&" makes statusdevice, exit or portinfo unknown,
  // while version=, configstate= and getdisk accept what follows. Earlier tests win: getdisk.css
  // is still the disk query. A cmd of 0 does not end the search, so a configstate= behind it is
  // answered.
  const Route routes[] = {
      {P + "statusdevice", Answer::Status},
      {P + "statusdevice&", Answer::NotFound},
      {P + "updatestatus", Answer::Changes},
      {P + "cmd=72", Answer::Command},
      {P + "cmd=0", Answer::NotFound},  // number 0 or none: no command
      {P + "cmd=x.css", Answer::NotFound},
      {P + "cmd=0" + P + "configstate=", Answer::Config},
      {P + "configstate=", Answer::Config},
      {P + "configstate=AB", Answer::Config},
      {P + "getmessage", Answer::Events},
      {P + "getmessage&x=1", Answer::NotFound},
      {P + "getlog&record=0&count=10", Answer::Log},
      {P + "getlog&record=5", Answer::NotFound},
      {P + "getlog&record=5&version=1", Answer::Log},
      {P + "version=", Answer::Version},
      {P + "version=anything", Answer::Version},
      {P + "getdisk", Answer::Disks},
      {P + "getdisk.css", Answer::Disks},
      {"/", Answer::Page},
      {"/index.html", Answer::Page},
      {"/style.css", Answer::Css},
      {"/missing.css", Answer::NotFound},
      {"/../style.css", Answer::NotFound},
      {P + "exit", Answer::Exit},
      {P + "exit&", Answer::NotFound},
      {"/scenario/index.html", Answer::Page},
      {P + "portinfo", Answer::Ports},
      {P + "portinfo&x", Answer::NotFound},
      {P + "templates", Answer::Templates},
      {P + "templates.css", Answer::NotFound},
      {"/other", Answer::NotFound},
      {"", Answer::NotFound},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.target);
    // Set back for each row. The bodies of updatestatus and getmessage start alike, and only rmsg
    // tells them apart: the first leaves the "2", the second resets it to "0".
    set_rmsg("2");
    is_exit = false;
    const std::string out = get(r.target);
    const std::string body = body_of(out);
    const bool json = is_json_answer(out);
    switch (r.answer) {
      case Answer::Status:
        EXPECT_TRUE(json);
        EXPECT_NE(body.find("\"statusready\":"), std::string::npos) << body;
        break;
      case Answer::Changes:
        EXPECT_TRUE(json);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(body.rfind("{\"result\":[ ", 0), 0u) << body;
        EXPECT_EQ(rmsg(), "2");
        break;
      case Answer::Events:
        EXPECT_TRUE(json);
        EXPECT_EQ(body.rfind("{\"result\":[ ", 0), 0u) << body;
        EXPECT_EQ(rmsg(), "0");
        break;
      case Answer::Command:
        EXPECT_TRUE(json);
        EXPECT_EQ(body, json_ok);
        break;
      case Answer::Config:
        EXPECT_TRUE(json);
        EXPECT_EQ(body.rfind("{\"result\":{\"config\":[ ", 0), 0u) << body;
        break;
      case Answer::Log:
        EXPECT_TRUE(json);
        EXPECT_EQ(body.rfind("{\"result\":{\"number\":\"", 0), 0u) << body;
        break;
      case Answer::Version:
        EXPECT_TRUE(json);
        EXPECT_EQ(body, "{ \"result\":{\"version\":\"5.2.38\",\"core\":\"linux\"} }");
        break;
      case Answer::Disks:
        EXPECT_TRUE(json);
        EXPECT_EQ(body.rfind("{\"result\":{\"disks\":[ ", 0), 0u) << body;
        break;
      case Answer::Page:
        EXPECT_NE(out.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
        EXPECT_EQ(body, r.target == "/scenario/index.html" ? "<html>scenario</html>"
                                                           : "<html>start</html>");
        break;
      case Answer::Css:
        EXPECT_NE(out.find("Content-Type: text/css; charset=UTF-8\r\n"), std::string::npos);
        EXPECT_EQ(body, "body{}");
        break;
      case Answer::Exit:
        EXPECT_TRUE(json);
        EXPECT_EQ(body, json_ok);
        EXPECT_TRUE(is_exit);
        break;
      case Answer::Ports:
        EXPECT_TRUE(json);
        EXPECT_EQ(body.rfind("{\"result\":{\"ports\":[", 0), 0u) << body;
        break;
      case Answer::Templates:
        EXPECT_TRUE(json);
        EXPECT_EQ(body, "{\"result\":{\"models\":[\"CT_8\"]}}");
        break;
      case Answer::NotFound:
        EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << out;
        break;
    }
    // The Exit row is not the last one, so the reset at the top of the next round also leaves the
    // flag false when the test ends.
    if (r.answer != Answer::Exit) {
      EXPECT_FALSE(is_exit);
    }
  }
}

TEST_F(GetDispatch, UnknownTargetWritesNotice) {
  CapturedOut cap;
  get("/missing.css");
  const std::string printed = cap.take();
  EXPECT_NE(printed.find("GET UNKNOWN QUERY: /missing.css\n"), std::string::npos) << printed;
  // The notice is written with no trace switch; a password in the target stays out of it.
  cap.take();
  get("/tuning/device?id=-1&nosuch&pass=Secret42&x=1");
  const std::string masked = cap.take();
  // The printed line ends right after "pass=", so the mask takes the rest of the target too,
  // "&x=1" included.
  EXPECT_NE(masked.find("GET UNKNOWN QUERY: /tuning/device?id=-1&nosuch&pass=\n"),
            std::string::npos)
      << masked;
}

TEST_F(GetDispatch, MissingPagesAnswerNothing) {
  // The whole folder goes and one empty page is put back, so a missing and an empty file are both
  // tried. The reply has not even a status line, unlike the 404 for an unknown path.
  std::filesystem::remove_all(std::filesystem::path(dir_) / "js");
  put_file("js/scenario/index.html", "");  // empty counts as unreadable
  EXPECT_EQ(get("/"), "");
  EXPECT_EQ(get("/index.html"), "");
  EXPECT_EQ(get("/scenario/index.html"), "");
}

// The page's own two queries: pending settings in the configuration's shape, and the silence.
TEST_F(GetDispatch, PendingWritesAndSilence) {
  {
    MutexLock lock(http_mutex);
    // Values are split at the dots, with indexes from 1: 2.7 gives 2 and 7. A leading # becomes a
    // first value of 4, so #77.1 gives 4, 77 and 1. The quote in sr1 must come out escaped.
    parser().cfg_writes = {{"ua10", "#77.1"}, {"sr1", "a\"b"}, {"cs1", "2.7"}};
  }
  EXPECT_EQ(body_of(get(P + "configwrites")),
            "{\"result\":{\"config\":[ "
            "{\"key\":\"cs1\",\"subvalues\":[{\"value\":\"2\",\"index\":1},{\"value\":\"7\","
            "\"index\":2}]},"
            "{\"key\":\"sr1\",\"subvalues\":[{\"value\":\"a\\\"b\",\"index\":1}]},"
            "{\"key\":\"ua10\",\"subvalues\":[{\"value\":\"4\",\"index\":1},{\"value\":\"77\","
            "\"index\":2},"
            "{\"value\":\"1\",\"index\":3}]}]}}");
  {
    MutexLock lock(http_mutex);
    parser().cfg_writes.clear();
  }
  EXPECT_EQ(body_of(get(P + "configwrites")), "{\"result\":{\"config\":[ ]}}");
  EXPECT_EQ(body_of(get(P + "silence")), "{\"result\":{\"silence_ms\":\"\"}}");  // no port
  EXPECT_EQ(get(P + "silence&").rfind("HTTP/1.1 404", 0), 0u);

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(attach_dev(slave));
  // The faked clock makes the silence exact: the read is marked at 1000, the query comes at 3500,
  // and 3500 - 1000 = 2500.
  set_dev_clock([] { return int64_t(1000); });
  SetReadCount();
  set_dev_clock([] { return int64_t(3500); });
  EXPECT_EQ(body_of(get(P + "silence")), "{\"result\":{\"silence_ms\":\"2500\"}}");
  set_dev_clock(nullptr);
  close_dev();
  close(master);
}

// The line as the page shows it: the open port and whether it settles, and why the last open
// failed, with the failure kept once the line is closed and forgotten by the next good open.
TEST_F(GetDispatch, PortState) {
  CapturedOut cap;
  // The path holds a quote so that the answer has to escape it. After a failed open the tried path
  // stands only under error.
  EXPECT_FALSE(open_dev("/dev/no-such-\"port"));
  EXPECT_EQ(body_of(get(P + "portstate")),
            "{\"result\":{\"path\":\"\",\"since_ms\":\"\",\"opening\":\"0\",\"answered\":\"0\","
            "\"error\":{\"path\":\"/dev/no-such-\\\"port\",\"reason\":\"notserial\","
            "\"holders\":\"\",\"login\":\"\"}}}");

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The port is opened by its path, so slave stays this test's own descriptor and is closed here
  // at the end.
  const std::string path = ttyname(slave);
  engine.port.stty_wait_us = 60000000;  // still settling while the test looks
  ASSERT_TRUE(open_dev(path));
  const std::string open = body_of(get(P + "portstate"));
  // The time since the open varies, so the answer is compared in pieces around it. The key with
  // its colon and quotes is 12 characters long, so find + 12 lands just where the digits start.
  EXPECT_EQ(open.substr(0, open.find("\"since_ms\":\"") + 12),
            "{\"result\":{\"path\":\"" + path + "\",\"since_ms\":\"");
  const std::string since = open.substr(open.find("\"since_ms\":\"") + 12);
  // stoll stops at the closing quote. The limit is the settle time set above: 60000000 us are
  // 60000 ms.
  EXPECT_LT(std::stoll(since), 60000);
  EXPECT_EQ(since.substr(since.find('"')),
            "\",\"opening\":\"1\",\"answered\":\"0\",\"error\":{\"path\":\"\",\"reason\":\"\","
            "\"holders\":\"\",\"login\":\"\"}}}");

  engine.port.stty_wait_us = 0;
  ASSERT_TRUE(open_dev(path));  // the same port again, settled at once
  ASSERT_EQ(write(master, "x", 1), 1);
  uint8_t buf[1024];
  uint64_t n = 0;
  // The byte may not have arrived at the first read, so up to 20 are tried, ending once n is above
  // 0.
  for (int i = 0; i < 20 && n == 0; ++i) read_dev(buf, n);
  const std::string read = body_of(get(P + "portstate"));
  EXPECT_NE(read.find("\"opening\":\"0\",\"answered\":\"1\""), std::string::npos) << read;
  close_dev();
  // The engine outlives this test; a wait left at 0 would let later opens count as settled at
  // once.
  engine.port.stty_wait_us = 2000000;
  close(slave);
  close(master);
  EXPECT_EQ(body_of(get(P + "portstate"))
                .rfind("{\"result\":{\"path\":\"\",\"since_ms\":\"\","
                       "\"opening\":\"0\",\"answered\":\"0\",\"error\":{",
                       0),
            0u);
}

// A transfer the engine gave up on is told apart from the panel's own error, until the next starts.
TEST_F(GetDispatch, FirmwareGiveUpIsToldApart) {
  // The sink works on the parser the query reads, so its calls stand in for a real transfer.
  RecordSink sink(parser());
  const std::string gave = "{\"result\":{\"gave_up\":\"1\"}}";
  const std::string not_gave = "{\"result\":{\"gave_up\":\"0\"}}";
  EXPECT_EQ(body_of(get(P + "firmwarestate")), not_gave);
  sink.firmware_started();
  sink.firmware_failed();
  EXPECT_EQ(body_of(get(P + "firmwarestate")), gave);
  {
    MutexLock lock(http_mutex);
    EXPECT_EQ(parser().device_status.rupd, "4");
  }
  // A new start clears the mark by itself, with no successful transfer in between.
  sink.firmware_started();
  EXPECT_EQ(body_of(get(P + "firmwarestate")), not_gave);
  EXPECT_EQ(get(P + "firmwarestate&").rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(GetDispatch, LogPageNumbers) {
  {
    MutexLock lock(http_mutex);
    parser().log_lines.assign(5, "0::t::x");
  }
  // With five lines, "3&count=0" runs to the end and gives 5 - 3 = 2. " 2&count=9" would end at 11
  // and is cut to 5, so it gives 5 - 2 = 3. "1&a=b=3" ends at 1 + 3 = 4 and gives 3.
  struct {
    std::string tail;
    const char* number;  // end index minus start, as the log rendering reports it
  } cases[] = {
      {"1&count=2", "2"},  {"3&count=0", "2"},  // count 0: up to the end
      {"1&a=b=3", "3"},                         // the count follows the last "="
      {"x&count=2", "2"},                       // no digits: start 0
      {" 2&count=9", "3"},                      // leading blank allowed; the end is capped at 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string body = body_of(get(P + "getlog&record=" + c.tail));
    EXPECT_EQ(body.rfind(std::string("{\"result\":{\"number\":\"") + c.number + "\"", 0), 0u)
        << body;
  }
  MutexLock lock(http_mutex);
  parser().log_lines.clear();
}

}  // namespace
