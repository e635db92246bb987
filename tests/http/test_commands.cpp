#include <gtest/gtest.h>

#include "query_fixture.h"

using namespace quorvane;

namespace {

// The tails used in the tests begin with the command number and may add parameters, as in
// "43&ext=5".
const std::string C = "/tuning/device?id=-1&cmd=";
const std::string E = "\x7f";

std::string run_cmd(const std::string& tail) {
  const std::string target = C + tail;
  std::ostringstream s;
  route_get(target, s);
  return body_of(s.str());
}

// An empty packet list is an expectation too: the request must queue nothing, whether it is
// refused or, like 72, accepted without a packet.
struct CmdCase {
  std::string tail;
  std::vector<std::string> packets;
  std::string answer;
};

using Commands = QueryTest;

TEST_F(Commands, PacketsAndAnswers) {
  const std::string ok = json_ok, err = json_error;
  // The four digits after "~" count themselves and the body, but not the "~" or the closing byte.
  // "FUL-2" has five characters, so 4 + 5 = 9 gives 0009. The limit shows in command 100: 507
  // characters make 4 + 1 + 507 = 512 and pass, while 508 are refused. Parameters are checked for
  // length per command, and 41 uses just the first character, so 75 sends 7. A missing parameter
  // and an empty one can differ: "43&ext=" sends FER, while a bare 43 is an error.
  const CmdCase cases[] = {
      {"13", {"~0009FUL-2" + E}, ok},
      {"14", {"~0009FUL-1" + E}, ok},
      {"42", {"~0007FAD" + E}, ok},
      {"46", {"~0012FXXPG1-0" + E}, ok},
      {"83", {"~0007FDL" + E}, ok},
      {"72", {}, ok},
      {"74&x=1", {}, ok},
      {"41&speed=9", {"~0009FEP-9" + E}, ok},
      {"41&speed=75", {"~0009FEP-7" + E}, ok},
      {"41&speed=", {}, err},
      {"41", {}, err},
      {"43&ext=", {"~0007FER" + E}, ok},
      {"43&ext=5", {"~0008FEF5" + E}, ok},
      {"43&ext=12", {"~0009FEF12" + E}, ok},
      {"43&ext=123", {}, err},
      {"43", {}, err},
      {"44&ext=", {"~0007FER" + E}, ok},
      {"44&ext=5", {"~0008FEA5" + E}, ok},
      {"44&ext=12", {"~0009FEA12" + E}, ok},
      {"44&ext=1&ext=", {"~0007FER" + E}, ok},  // the last occurrence counts
      {"45&radio=3", {"~0012FXXPG3-1" + E}, ok},
      {"45&radio=12", {"~0013FXXPG12-1" + E}, ok},
      {"45&radio=", {}, err},
      {"45&radio=123", {}, err},
      {"51&ok=4", {"~0010FKK4-1" + E}, ok},
      {"51&ok=42", {}, err},
      {"52&ok=4", {"~0010FKK4-0" + E}, ok},
      {"52&ok=", {}, err},
      {"61&zona=2", {"~0010FSS1-2" + E}, ok},
      {"62&zona=2", {"~0010FSS2-2" + E}, ok},
      {"62&zona=22", {}, err},
      {"63&part=3", {"~0009FKT-3" + E}, ok},
      {"63&part=1&part=7", {"~0009FKT-7" + E}, ok},
      {"63", {}, err},
      {"23&pass=123456", {"~0018FPS-123456\r\nec" + E}, ok},
      {"23&pass=" + std::string(64, 'k'), {"~0076FPS-" + std::string(64, 'k') + "\r\nec" + E}, ok},
      {"23&pass=1234567", {}, err},
      {"23&pass=", {}, err},
      {"23", {}, err},
      {"100&text=SF", {"~0007FSF" + E}, ok},
      {"100&text=", {"~0005F" + E}, ok},
      {"100&text=" + std::string(507, 'a'), {"~0512F" + std::string(507, 'a') + E}, ok},
      {"100&text=" + std::string(508, 'a'), {}, err},
      {"100&text=a%20b", {"~0010Fa%20b" + E}, ok},  // used as it stands
      {"100", {}, err},
      {"99", {}, err},
      {"2", {}, err},
      {"84", {}, err},
      {"92", {}, err},
      {"1", {}, err},
      {"5", {}, err},
  };
  for (const CmdCase& c : cases) {
    // The trace is cut to 40 characters because some tails carry more than 500.
    SCOPED_TRACE(c.tail.substr(0, 40));
    EXPECT_EQ(run_cmd(c.tail), c.answer);
    // Draining also clears the queue for the next case, so a stray packet is reported with the
    // command that produced it.
    EXPECT_EQ(drain_queue(), c.packets);
  }
}

TEST_F(Commands, RestartCommandsArmTheRestartFlag) {
  for (const char* cmd : {"21", "22"}) {
    SCOPED_TRACE(cmd);
    // Cleared in each round; otherwise the flag left by 21 would hide a 22 that doesn't set it.
    send_re = false;
    EXPECT_EQ(run_cmd(cmd), json_ok);
    EXPECT_TRUE(send_re);
  }
  EXPECT_EQ(drain_queue(), (std::vector<std::string>{"~0007FRE" + E, "~0007FFR" + E}));
}

TEST_F(Commands, TransferCommandsSetStatusAndReadyValues) {
  {
    MutexLock lock(http_mutex);
    parser().log_lines = {"old"};
  }
  parser().log_got = 7;
  EXPECT_EQ(run_cmd("81"), json_ok);
  EXPECT_EQ(parser().status(), Status::reading_log);
  EXPECT_EQ(parser().log_got, 0);
  {
    MutexLock lock(http_mutex);
    EXPECT_TRUE(parser().log_lines.empty());
    EXPECT_EQ(parser().device_status.rlog, "1");
  }
  EXPECT_EQ(run_cmd("82"), json_ok);
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(run_cmd("91"), json_ok);
  EXPECT_EQ(parser().status(), Status::reading_journal);
  {
    MutexLock lock(http_mutex);
    EXPECT_EQ(parser().device_status.rlog, "0");
    EXPECT_EQ(parser().device_status.rmsg, "1");
  }
  EXPECT_EQ(drain_queue(),
            (std::vector<std::string>{"~0007FPL" + E, "~0007FLS" + E, "~0007FMH" + E}));
}

TEST_F(Commands, PortCommandsWithoutPort) {
  ASSERT_TRUE(dev_no_valid());
  parser().set_status(Status::idle);
  EXPECT_EQ(run_cmd("32"), port_error());
  EXPECT_EQ(run_cmd("31"), port_error());
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(run_cmd("11&com=/nonexistent/port"), port_error());
  EXPECT_EQ(run_cmd("11&com="), json_error);
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_TRUE(drain_queue().empty());
  // Disconnecting works even with no port open.
  EXPECT_EQ(run_cmd("11"), json_ok);
  EXPECT_EQ(parser().status(), Status::no_link);
}

// The handshake as a page runs it: one request with the password, then polls.
class Handshake : public QueryTest {
 protected:
  static std::string first(const std::string& pass) { return run_cmd("12&pass=" + pass); }
  static std::string poll() { return run_cmd("12&pass=secret&continue"); }
};

TEST_F(Handshake, EmptyPasswordIsRefusedAtOnce) {
  EXPECT_EQ(first(""), json_error);
  EXPECT_TRUE(drain_queue().empty());
  // The refused attempt must not leave a wait behind, so a poll after it fails at once instead of
  // answering "continue".
  EXPECT_EQ(poll(), json_error);
  EXPECT_EQ(run_cmd("12"), json_error);
}

TEST_F(Handshake, ElevenPollsContinueThenTheWaitRunsOut) {
  EXPECT_EQ(first("secret"), json_continue);
  const std::vector<std::string> sent = drain_queue();
  ASSERT_EQ(sent.size(), 1u);
  // The expected text contains a zero byte, so its length of 8 is given explicitly; without it the
  // string would end before that byte. The rest of the packet is not compared.
  EXPECT_EQ(sent[0].substr(0, 8), std::string("~0023B\x82\x00", 8));
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(poll(), json_continue) << "poll " << i;
  // The twelfth poll is the one that gives up. It marks the attempt as failed and resets the
  // counter, and the failure mark keeps later polls from starting a new count.
  EXPECT_EQ(poll(), json_error);
  EXPECT_TRUE(queue.pass_failed);
  EXPECT_EQ(queue.pass_polls, 0u);
  EXPECT_EQ(poll(), json_error);
}

TEST_F(Handshake, GrantedAccessAnswersOkAndClears) {
  EXPECT_EQ(first("secret"), json_continue);
  EXPECT_EQ(poll(), json_continue);
  parser().authorized = true;  // telemetry granted access
  EXPECT_EQ(poll(), json_ok);
  EXPECT_FALSE(queue.pass_queued);
  EXPECT_FALSE(queue.pass_failed);
  EXPECT_EQ(queue.pass_polls, 0u);
  // The wait is already cleared, but authorized is still set, so a page that polls once more gets
  // the same answer and not an error.
  EXPECT_EQ(poll(), json_ok);
}

TEST_F(Handshake, GrantedOnTheLastPollStillAnswersOk) {
  EXPECT_EQ(first("secret"), json_continue);
  // Eleven polls use up the whole wait, so the next one would fail. It has to look at authorized
  // before it gives up, or access granted at the last moment would be reported as an error.
  for (int i = 0; i < 11; ++i) poll();
  parser().authorized = true;
  EXPECT_EQ(poll(), json_ok);
  EXPECT_FALSE(queue.pass_failed);
}

TEST_F(Handshake, RefusalEndsTheWait) {
  EXPECT_EQ(first("secret"), json_continue);
  queue.pass_failed = true;  // the panel answered with the refusal receipt
  // The first poll after the refusal already fails, without using up the remaining polls.
  EXPECT_EQ(poll(), json_error);
  // A new attempt starts afresh.
  EXPECT_EQ(first("other"), json_continue);
}

}  // namespace
