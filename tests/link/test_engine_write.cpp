// A configuration write through the engine and the record: each packet and the closing EC held
// until its positive receipt and resent three times in all, the settings pending until their
// packet is acknowledged, the read-back and its comparison, and the write's outcome.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "device/dev_parser.h"
#include "device/record_sink.h"
#include "link/pk7.h"
#include "link/pty_panel.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

const std::string kOk = "~0005A\x7F";
const std::string kEc = "~0007FEC\x7F";
const std::string kCf = "~0010FCF-11\x7F";
const std::string kLines = "~0020Fua10-7\r\nua2-5\r\n\x7F";

std::string an(char digit) { return std::string("~0007AN") + digit + "\x7F"; }

// A configuration packet from the panel.
std::string f_packet(const std::string& payload) {
  char len[8];
  std::snprintf(len, sizeof len, "%03zu", payload.size() + 5);
  return "~0" + std::string(len) + "F" + payload + "\x7F";
}

using Writes = std::map<std::string, std::string>;

Writes pending() {
  MutexLock g(http_mutex);
  return parser().cfg_writes;
}

WriteOutcome outcome() {
  MutexLock g(http_mutex);
  return parser().cfg_write.outcome;
}

std::string reason() {
  MutexLock g(http_mutex);
  return parser().cfg_write.reason;
}

std::map<std::string, std::string> states() {
  MutexLock g(http_mutex);
  std::map<std::string, std::string> out;
  for (const auto& s : parser().cfg_write.settings) out[s.key] = state_name(s.state);
  return out;
}

class ConfigWrite : public LinkTest {
 protected:
  // The write command's part: status 5, then the write of these settings.
  void start(const Writes& writes, bool verify = true) {
    {
      MutexLock g(http_mutex);
      parser().cfg_writes = writes;
    }
    parser().set_status(Status::writing_cfg);
    ASSERT_TRUE(parser().cfg_to_dev(verify));
  }
  // The panel's receipt for what the bridge sent last, and the step that hears it.
  void answer(const std::string& receipt) {
    panel.send(receipt);
    read_step();
  }
  // One send step; what it wrote.
  std::string sent() {
    write_step();
    return panel.take(50);
  }
  // The panel's configuration read, answered to the bridge's CF-11; the bridge's receipts taken.
  void read_back(const std::string& lines) {
    panel.send(f_packet("bc-3\r\n" + lines + "ec-1\r\n"));
    read_step();
    EXPECT_EQ(panel.take(), kOk);
  }
  // Sends the write's one packet and its EC, each acknowledged.
  void acknowledge_all() {
    ASSERT_EQ(sent(), kLines);
    answer(kOk);
    ASSERT_EQ(sent(), kEc);
    answer(kOk);
  }
};

}  // namespace

TEST_F(ConfigWrite, AcknowledgedWriteIsReadBackAndVerified) {
  start({{"ua2", "5"}, {"ua10", "7"}});
  EXPECT_EQ(outcome(), WriteOutcome::under_way);
  EXPECT_EQ(sent(), kLines);
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"ua10", "sent"}, {"ua2", "sent"}}));
  EXPECT_EQ(sent(), "") << "nothing else while its receipt is awaited";
  answer(kOk);
  EXPECT_EQ(sent(), kEc);
  EXPECT_EQ(pending(), Writes{}) << "acknowledged: no longer pending";
  EXPECT_EQ(states().at("ua2"), "confirmed");
  EXPECT_EQ(parser().status(), Status::writing_cfg)
      << "a write is not over before its EC is acknowledged";
  answer(kOk);
  EXPECT_EQ(sent(), kCf) << "then the panel is asked for what it holds";
  EXPECT_EQ(parser().status(), Status::writing_cfg);
  EXPECT_EQ(outcome(), WriteOutcome::under_way);
  answer(kOk);
  read_back("ua10-7\r\nua2-5\r\n");
  EXPECT_EQ(outcome(), WriteOutcome::verified);
  {
    MutexLock g(http_mutex);
    EXPECT_EQ(parser().device_status.cfg_update, "false") << "what was read back is no news";
    EXPECT_TRUE(parser().cfg_upd_keys.empty());
  }
  EXPECT_EQ(states(),
            (std::map<std::string, std::string>{{"ua10", "verified"}, {"ua2", "verified"}}));
  EXPECT_EQ(parser().status(), Status::idle);
  std::string doc;
  parser().write_state_to_json(doc);
  EXPECT_EQ(
      doc,
      "{\"result\":{\"outcome\":\"verified\",\"record\":\"\",\"reason\":\"\",\"settings\":["
      "{\"key\":\"ua10\",\"state\":\"verified\"},{\"key\":\"ua2\",\"state\":\"verified\"}]}}");
}

// A damaged packet is answered with a negative receipt, a lost one with none: both go again, the
// closing EC as well, and a receipt on the second or third try lets the write go on.
TEST_F(ConfigWrite, RefusedOrUnansweredPacketsGoAgain) {
  start({{"ua2", "5"}, {"ua10", "7"}});
  CapturedOut cap;
  EXPECT_EQ(sent(), kLines);
  answer(an('2'));
  EXPECT_EQ(states().at("ua2"), "sent");
  EXPECT_EQ(sent(), kLines) << "resent after AN2";
  EXPECT_NE(cap.take().find("try 2: negative receipt AN2"), std::string::npos);
  EXPECT_EQ(pending().size(), 2u);
  for (int i = 0; i < 100; ++i) write_step();  // the busy wait runs out
  EXPECT_EQ(sent(), kLines) << "resent after no receipt";
  EXPECT_NE(cap.take().find("try 3: no receipt"), std::string::npos);
  answer(kOk);
  EXPECT_EQ(sent(), kEc);
  answer(an('1'));
  EXPECT_EQ(sent(), kEc);
  answer(kOk);
  EXPECT_EQ(sent(), kCf);
  EXPECT_EQ(pending(), Writes{});
}

TEST_F(ConfigWrite, ThirdUnacknowledgedTryFailsTheWrite) {
  struct Case {
    const char* name;
    int acknowledged_before;  // packets acknowledged before the one that fails
    std::string refusal;      // "" for no receipt at all
    const char* named;        // the packet the reason names
    Writes left;              // still pending afterwards
  };
  const Case cases[] = {
      {"lines refused",
       0,
       an('2'),
       "packet 1 of 2 (ua10, ua2) not acknowledged after 3 tries: "
       "negative receipt AN2",
       {{"ua2", "5"}, {"ua10", "7"}}},
      {"lines unanswered",
       0,
       "",
       "packet 1 of 2 (ua10, ua2) not acknowledged after 3 tries: no receipt",
       {{"ua2", "5"}, {"ua10", "7"}}},
      {"EC refused", 1, an('1'), "the closing EC not acknowledged after 3 tries", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({{"ua2", "5"}, {"ua10", "7"}});
    const std::string head = c.acknowledged_before ? kEc : kLines;
    if (c.acknowledged_before) {
      ASSERT_EQ(sent(), kLines);
      answer(kOk);
    }
    const uint8_t later[] = "~0007FAD\x7F";
    queue.cmd_to_dev(later, 9);
    CapturedOut cap;
    for (int t = 0; t < 3; ++t) {
      ASSERT_EQ(sent(), head) << "try " << t + 1;
      if (c.refusal.empty())
        for (int i = 0; i < 100; ++i) write_step();
      else
        answer(c.refusal);
    }
    EXPECT_EQ(sent(), "") << "no fourth try, and the queue was emptied";
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(parser().status(), Status::idle);
    EXPECT_EQ(outcome(), WriteOutcome::failed);
    EXPECT_NE(reason().find(c.named), std::string::npos) << reason();
    EXPECT_NE(cap.take().find("cfg write failed: " + std::string(c.named)), std::string::npos);
    EXPECT_EQ(pending(), c.left);
    if (!c.acknowledged_before) {
      EXPECT_EQ(states().at("ua2"), "refused");
    }
    answer(kOk);  // a late receipt changes nothing
    EXPECT_EQ(outcome(), WriteOutcome::failed);
    engine.dev_busy = false;
  }
}

// Only the packets of a write are held: a command refused or unanswered is not sent twice.
TEST_F(ConfigWrite, OtherCommandsAreWrittenOnce) {
  const uint8_t ad[] = "~0007FAD\x7F", pl[] = "~0007FPL\x7F";
  queue.cmd_to_dev(ad, 9);
  queue.cmd_to_dev(pl, 9);
  EXPECT_EQ(sent(), "~0007FAD\x7F");
  answer(an('2'));
  EXPECT_EQ(sent(), "~0007FPL\x7F");
  for (int i = 0; i < 101; ++i) write_step();
  EXPECT_EQ(sent(), "");
}

TEST_F(ConfigWrite, ReadBackNamesTheSettingsThatDiffer) {
  start({{"ua2", "5"}, {"ua10", "7"}, {"sr1", "flipA"}, {"td", "CT_12"}});
  const std::string lines = "~0041Fsr1-flipA\r\ntd-CT_12\r\nua10-7\r\nua2-5\r\n\x7F";
  ASSERT_EQ(sent(), lines);
  answer(kOk);
  ASSERT_EQ(sent(), kEc);
  answer(kOk);
  ASSERT_EQ(sent(), kCf);
  answer(kOk);
  // A flipped bit stored another value; ua10 is not sent back at all; ua2 comes as UA02; the
  // model is no setting the panel sends back, so it is not compared.
  read_back("sr1-fmipA\r\nUA02-5\r\n");
  EXPECT_EQ(outcome(), WriteOutcome::differs);
  EXPECT_EQ(
      states(),
      (std::map<std::string, std::string>{
          {"sr1", "differs"}, {"td", "confirmed"}, {"ua10", "differs"}, {"ua2", "verified"}}));
  EXPECT_EQ(reason(), "the panel holds other values for: sr1, ua10 (not read back)");
  EXPECT_EQ(pending(), (Writes{{"sr1", "flipA"}, {"ua10", "7"}})) << "to be written again";
  {
    MutexLock g(http_mutex);
    EXPECT_EQ(parser().cfg_map["sr001"].second, "flipA") << "shown as pending, not as read";
  }
  EXPECT_EQ(parser().status(), Status::idle);
}

TEST_F(ConfigWrite, ReadBackSkippedOnlyWhenAskedOrNothingWasSent) {
  start({{"ua2", "5"}, {"ua10", "7"}}, false);
  acknowledge_all();
  EXPECT_EQ(sent(), "") << "no read-back";
  EXPECT_EQ(outcome(), WriteOutcome::confirmed);
  EXPECT_EQ(parser().status(), Status::idle);

  start({{"xxlt1", "1"}});  // never written to the panel: only the EC goes
  EXPECT_EQ(sent(), kEc);
  answer(kOk);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(outcome(), WriteOutcome::confirmed);
  EXPECT_EQ(parser().status(), Status::idle);
}

// The panel never sends its configuration back (its CF-11 was lost): the write ends confirmed,
// not verified, once the panel has been quiet for as long as a receipt may take.
TEST_F(ConfigWrite, ReadBackThatNeverComesEndsConfirmed) {
  start({{"ua2", "5"}, {"ua10", "7"}});
  acknowledge_all();
  ASSERT_EQ(sent(), kCf);
  answer(kOk);
  panel.send(f_packet("bc-3\r\nua10-7\r\n"));
  read_step();
  panel.take();
  {
    MutexLock g(http_mutex);
    EXPECT_EQ(parser().device_status.cfg_update, "false") << "a read-back's lines are no news";
  }
  CapturedOut cap;
  for (int i = 0; i < 100; ++i) write_step();
  EXPECT_EQ(parser().status(), Status::writing_cfg) << "still waiting";
  write_step();
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(outcome(), WriteOutcome::confirmed);
  EXPECT_NE(reason().find("not read back"), std::string::npos);
  EXPECT_EQ(states().at("ua2"), "confirmed");
}

// The line goes after the first of two packets: its settings are written, the others stay
// pending for the next line, and a value staged again meanwhile is not taken for the one sent.
TEST_F(ConfigWrite, LostLineKeepsTheUnconfirmedSettingsPending) {
  const std::string long_a(200, 'a'), long_b(200, 'b');
  start({{"k1", long_a}, {"k2", long_b}, {"k3", "3"}});
  ASSERT_EQ(sent().substr(0, 8), "~0415Fk1");
  {
    MutexLock g(http_mutex);
    parser().cfg_writes["k1"] = "staged again";
  }
  answer(kOk);
  ASSERT_EQ(sent().substr(0, 8), "~0011Fk3");
  EXPECT_EQ(pending(), (Writes{{"k1", "staged again"}, {"k3", "3"}}));
  panel.hang_up();
  CapturedOut cap;
  read_step();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(outcome(), WriteOutcome::interrupted);
  EXPECT_EQ(states(), (std::map<std::string, std::string>{
                          {"k1", "confirmed"}, {"k2", "confirmed"}, {"k3", "sent"}}));
  EXPECT_EQ(pending(), (Writes{{"k1", "staged again"}, {"k3", "3"}}));

  PtyPanel next;
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(attach_dev(next.slave));
  parser().clear();  // as the port command does on the new line
  EXPECT_EQ(pending(), (Writes{{"k1", "staged again"}, {"k3", "3"}}));
  write_step();
  EXPECT_EQ(next.take(50), "") << "nothing of the cut write goes to the new line";
}

// Silence restarts the panel's exchange: a write under way ends there, and the restart's receipt
// is not taken for the held packet's.
TEST_F(ConfigWrite, RestartEndsAWriteUnderWay) {
  start({{"ua2", "5"}, {"ua10", "7"}});
  ASSERT_EQ(sent(), kLines);
  CapturedOut cap;
  advance(30001);
  read_step();
  EXPECT_EQ(sent(), "~0007FSF\x7F");
  answer(kOk);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(outcome(), WriteOutcome::interrupted);
  EXPECT_EQ(pending().size(), 2u);
  EXPECT_EQ(states().at("ua2"), "sent");
}

// The engine finds the queue empty and the write command queues its packets before the record
// hears of it: that empty look says nothing of this write, which goes on to its receipts.
TEST_F(ConfigWrite, WriteQueuedAfterTheEngineFoundTheQueueEmptyGoesOn) {
  struct Late : RecordSink {
    using RecordSink::RecordSink;
    std::function<void()> meanwhile;
    void commands_done() override {
      if (meanwhile) std::exchange(meanwhile, nullptr)();
      RecordSink::commands_done();
    }
  } sink(parser());
  sink.meanwhile = [this] { start({{"ua2", "5"}, {"ua10", "7"}}); };
  engine.set_sink(&sink);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(outcome(), WriteOutcome::under_way) << reason();
  EXPECT_EQ(parser().status(), Status::writing_cfg);
  acknowledge_all();
  EXPECT_EQ(states(),
            (std::map<std::string, std::string>{{"ua10", "confirmed"}, {"ua2", "confirmed"}}));
  EXPECT_EQ(sent(), kCf);
  connect_engine();
}
