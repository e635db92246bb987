// Incoming packet dispatch: header checks, receipts in both directions, answers of type "F"
// and block transfers.
#include <gtest/gtest.h>

#include "link/pty_panel.h"
#include "util/captured_out.h"
#include "util/out.h"

using namespace quorvane;

namespace {

// The positive receipt as it goes over the line: body 0005A between the framing bytes ~ and 0x7F.
// The length counts the four digits as well as the letter.
const std::string kOk = "~0005A\x7F";

// Returns a copy made under the lock, so the caller can compare it after the lock is released.
std::string report(std::string StatusDevice::*m) {
  MutexLock g(http_mutex);
  return parser().device_status.*m;
}

// feed hands a body straight to the parser, without framing, and the answers sent over the port
// are read back from panel.
class Dispatch : public LinkTest {
 protected:
  // Dispatches one body; returns the notices and traces written meanwhile.
  std::string feed(const std::string& body) {
    CapturedOut cap;
    parser().parse_packet(bytes_of(body));
    return cap.take();
  }
};

bool has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

}  // namespace

// A body longer than declared asks for AN1, a shorter one for AN2 and an encrypted one for AN5.
// Faulty receipts, those of type A, ask for nothing, so that receipts are not answered with
// receipts. In "0x07FSF" the number ends at the x and counts as 0, which makes the body too long.
TEST_F(Dispatch, HeaderChecksAndNegativeReceipts) {
  const struct {
    const char* body;
    const char* notice;
    bool an1, an2, an5;
  } cases[] = {
      {"0005", "Отсутсвует заголовок пакета\n", false, false, false},
      {"1005L", "Шифрование не поддерживается\n", false, false, true},
      {"1005A", "Шифрование не поддерживается\n", false, false, false},
      {"0009FSF", "Несоответствие длины пакета: заявлено 9 байт, получено 7 байт\n", false, true,
       false},
      {"0005FSF", "Несоответствие длины пакета: заявлено 5 байт, получено 7 байт\n", true, false,
       false},
      {"0009ASF", "Несоответствие длины пакета: заявлено 9 байт, получено 7 байт\n", false, false,
       false},
      {"0x07FSF", "заявлено 0 байт, получено 7 байт\n", true, false, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since a request raised by the case before would otherwise still be
    // standing.
    parser().need_an1 = parser().need_an2 = parser().need_an5 = false;
    const std::string out = feed(c.body);
    EXPECT_TRUE(has(out, c.notice)) << c.body << ": " << out;
    EXPECT_EQ(parser().need_an1.load(), c.an1) << c.body;
    EXPECT_EQ(parser().need_an2.load(), c.an2) << c.body;
    EXPECT_EQ(parser().need_an5.load(), c.an5) << c.body;
    EXPECT_EQ(panel.take(30), "") << c.body << ": refused bodies get no positive receipt";
  }
}

// With the port open this same body prints a notice and raises need_an1, as the header test shows.
TEST_F(Dispatch, NothingHappensWithoutAPort) {
  close_dev();
  const std::string out = feed("0005FSF");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(parser().need_an1);
}

TEST_F(Dispatch, ReceiptsEndTheBusyStateAndAreNotAnswered) {
  debug_mode = dm_r4 = true;
  engine.dev_busy = engine.wait_receipt_OK = true;
  EXPECT_TRUE(has(feed("0005A"), " <<<PK7_IN_RECEIPT   0005A\n"));
  EXPECT_FALSE(engine.dev_busy || engine.wait_receipt_OK);

  // AN1 ends only the busy state. AN3 also withdraws pass_queued, sets pass_failed and puts the
  // poll count back from 4 to 0.
  queue.pass_queued = true;
  queue.pass_polls = 4;
  engine.dev_busy = engine.wait_receipt_OK = true;
  feed("0007AN1");
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_TRUE(engine.wait_receipt_OK) << "only the positive receipt acknowledges a block";
  EXPECT_TRUE(queue.pass_queued);

  feed("0007AN3");
  EXPECT_FALSE(queue.pass_queued);
  EXPECT_TRUE(queue.pass_failed);
  EXPECT_EQ(queue.pass_polls, 0u);

  engine.dev_busy = true;
  feed("0006AN");  // a receipt of another length still ends the busy state
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_EQ(panel.take(30), "");
  EXPECT_TRUE(is_open());
}

TEST_F(Dispatch, ReceiptAfterARestartCommandClosesThePort) {
  parser().set_status(Status::idle);
  parser().authorized = true;
  send_re = true;
  const std::string out = feed("0005A");
  EXPECT_TRUE(has(out, "Close device \n"));
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);
  EXPECT_FALSE(parser().authorized);
  EXPECT_FALSE(send_re);
}

// The letter after the length picks the handler: F for configuration, G for logs, L for tmt. The
// unknown Z still gets its receipt, and no trace is expected of it.
TEST_F(Dispatch, AcceptedBodiesAreAcknowledgedAndHandedOn) {
  debug_mode = dm_r2 = dm_r3 = true;
  const struct {
    const char* body;
    const char* trace;
  } cases[] = {
      {"0007FSF", " <<<PK7_IN_CFG       0007FSF\n"},
      {"0008GABC", " <<<PK7_IN_LOGS      0008GABC\n"},
      {"0006L0", " <<<PK7_IN_TMT       0006L0\n"},
      {"0005Z", nullptr},
  };
  for (const auto& c : cases) {
    const std::string out = feed(c.body);
    EXPECT_EQ(panel.take(), kOk) << c.body;
    if (c.trace) {
      EXPECT_TRUE(has(out, c.trace)) << c.body << ": " << out;
    }
  }
}

TEST_F(Dispatch, LogSizeAnswer) {
  {
    MutexLock g(http_mutex);
    parser().device_status.rlog = "1";
  }
  parser().set_status(Status::reading_log);
  feed("0009FTL-0");
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(report(&StatusDevice::rlog), "0");

  parser().set_status(Status::reading_log);
  feed("0011FTL-250");
  EXPECT_EQ(parser().log_max, 250);
  EXPECT_EQ(report(&StatusDevice::progress_logmax), "250");
  EXPECT_EQ(parser().status(), Status::reading_log);
  EXPECT_EQ(panel.take(), kOk + kOk);
}

// Only the full prefixes make an answer; everything else is a configuration line.
TEST_F(Dispatch, NearAnswersAreConfigurationLines) {
  debug_mode = dm_r3 = true;
  // 7 and the "1" in rupd are markers: if one of these bodies were taken for an answer, one of
  // them would change.
  parser().log_max = 7;
  for (const char* body : {"0008FTL-", "0009FTL+5", "0010FUR2-1", "0010FUR0+1", "0008FUR0"}) {
    {
      MutexLock g(http_mutex);
      parser().device_status.rupd = "1";
    }
    const std::string out = feed(body);
    EXPECT_TRUE(has(out, std::string(" <<<PK7_IN_CFG       ") + body + "\n"))
        << body << ": " << out;
    EXPECT_FALSE(has(out, "Load ")) << body;
    EXPECT_EQ(parser().log_max, 7) << body;
    EXPECT_EQ(report(&StatusDevice::rupd), "1") << body;
    EXPECT_EQ(panel.take(), kOk) << body;
  }
}

TEST_F(Dispatch, FirmwareReport) {
  const struct {
    const char* body;
    const char* notice;
    const char* rupd;
  } cases[] = {
      {"0010FUR0-1", "Load main proc firmware success.\n", "2"},
      {"0010FUR1-0", "Load coproc firmware error.\n", "4"},
      {"0010FUR1-7", "Load coproc firmware ?\n", "1"},
      {"0009FUR0-", "Load main proc firmware ?\n", "1"},
  };
  for (const auto& c : cases) {
    {
      MutexLock g(http_mutex);
      parser().device_status.rupd = "1";
    }
    EXPECT_TRUE(has(feed(c.body), c.notice)) << c.body;
    EXPECT_EQ(report(&StatusDevice::rupd), c.rupd) << c.body;
    EXPECT_TRUE(is_open());
  }
  // The panel ends the connection: the state is cleared, but the success stays visible.
  parser().set_status(Status::firmware);
  {
    MutexLock g(http_mutex);
    parser().device_status.rupd = "1";
    parser().device_status.progress_upd = "100";
    parser().device_status.devtype = "45";
  }
  const std::string out = feed("0010FUR0-2");
  EXPECT_TRUE(has(out, "Load main proc firmware success. Close connect device.\n")) << out;
  EXPECT_LT(out.find("Close device \n"), out.find("Load main proc")) << out;
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);
  EXPECT_EQ(report(&StatusDevice::devtype), "");
  EXPECT_EQ(report(&StatusDevice::progress_upd), "0");
  EXPECT_EQ(report(&StatusDevice::rupd), "2");
}

TEST_F(Dispatch, EventJournalTransfer) {
  {
    MutexLock g(http_mutex);
    parser().device_status.rmsg = "1";
  }
  parser().set_status(Status::reading_journal);
  feed(std::string("0009B\x81\x00\x02\x00", 9));
  EXPECT_EQ(parser().block_kind, 1);
  EXPECT_EQ(parser().block_next, 1);
  EXPECT_EQ(parser().msg_total, 30);
  EXPECT_EQ(parser().msg_got, 0) << "the two count bytes are no record bytes";
  EXPECT_EQ(report(&StatusDevice::progress_msg), "0");

  feed(std::string("0010B\x01\x01\xAA\xBB\xCC", 10));
  EXPECT_EQ(parser().msg_got, 3);
  EXPECT_EQ(parser().block_next, 2);
  EXPECT_EQ(report(&StatusDevice::progress_msg), "10");

  feed(std::string("0007B\x01\x05", 7));      // out of sequence: dropped
  feed(std::string("0008B\x02\x02\x01", 8));  // another kind: dropped
  EXPECT_EQ(parser().block_data, (std::vector<uint8_t>{0x02, 0x00, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(parser().status(), Status::reading_journal);

  feed(std::string("0007B\x01\x02", 7));
  EXPECT_TRUE(parser().block_data.empty());
  EXPECT_EQ(report(&StatusDevice::rmsg), "2");
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(panel.take(), kOk + kOk + kOk + kOk + kOk);
}

TEST_F(Dispatch, FinishedJournalOfTwoRecordsShows100) {
  parser().set_status(Status::reading_journal);
  std::string first("0024B\x81\x00\x02\x00", 9);
  first += std::string(15, '\x01');
  feed(first);
  EXPECT_EQ(report(&StatusDevice::progress_msg), "50");
  feed(std::string("0022B\x01\x01", 7) + std::string(15, '\x02'));
  EXPECT_EQ(report(&StatusDevice::progress_msg), "100");
  feed(std::string("0007B\x01\x02", 7));
  EXPECT_EQ(parser().events.size(), 2u);
  EXPECT_EQ(report(&StatusDevice::progress_msg), "100");
  EXPECT_EQ(parser().status(), Status::idle);
  panel.take();
  MutexLock g(http_mutex);
  parser().events.clear();
}

TEST_F(Dispatch, FinishedJournalWithoutRecordsShows100) {
  {
    MutexLock g(http_mutex);
    parser().device_status.progress_msg = "0";
  }
  parser().set_status(Status::reading_journal);
  feed(std::string("0009B\x81\x00\x00\x00", 9));
  feed(std::string("0007B\x01\x01", 7));
  EXPECT_EQ(parser().events.size(), 0u);
  EXPECT_EQ(report(&StatusDevice::rmsg), "2");
  EXPECT_EQ(report(&StatusDevice::progress_msg), "100") << "nothing announced, all of it came";
  panel.take();
}

TEST_F(Dispatch, JournalCountHighByteAndEmptyTransfer) {
  // One event: the count, then its 15 bytes.
  std::string first("0024B\x81\x00\x01\x00", 9);
  first += std::string(15, '\x01');
  feed(first);
  EXPECT_EQ(parser().msg_total, 15);
  feed(std::string("0007B\x01\x01", 7));
  EXPECT_EQ(parser().events.size(), 1u);

  feed(std::string("0010B\x81\x00\x00\x01\xEE", 10));
  EXPECT_EQ(parser().msg_total, 256 * 15) << "byte 8 is the high byte of the count";
  EXPECT_EQ(parser().msg_got, 1);
  EXPECT_EQ(report(&StatusDevice::progress_msg), "0");

  // A transfer without data leaves the journal read before in place.
  {
    MutexLock g(http_mutex);
    parser().device_status.rmsg = "1";
  }
  parser().set_status(Status::reading_journal);
  feed(std::string("0007B\x81\x00", 7));
  EXPECT_EQ(parser().block_next, 1);
  feed(std::string("0007B\x01\x01", 7));
  EXPECT_EQ(parser().events.size(), 1u);
  EXPECT_EQ(report(&StatusDevice::rmsg), "2");
  EXPECT_EQ(parser().status(), Status::idle);
  panel.take();
  {
    MutexLock g(http_mutex);
    parser().events.clear();
  }
}

// A read's end returns only its own code to idle: a package uploaded meanwhile still waits for
// its password, and a panel that withdrew access is not shown as granting it.
TEST_F(Dispatch, ReadEndsKeepACodeSetMeanwhile) {
  using namespace std::string_literals;
  const struct {
    Status reading;
    std::string first, last;
    std::string StatusDevice::*ready;
  } cases[] = {
      {Status::reading_journal, "0009B\x81\x00\x00\x00"s, "0007B\x01\x01"s, &StatusDevice::rmsg},
      {Status::reading_log,
       "0007G\x00"
       "a"s,
       "0006G\x01"s, &StatusDevice::rlog},
  };
  for (const auto& c : cases) {
    for (Status meanwhile : {Status::package_password, Status::no_access}) {
      SCOPED_TRACE(std::to_string(int32_t(c.reading)) + " then " +
                   std::to_string(int32_t(meanwhile)));
      parser().set_status(c.reading);
      feed(c.first);
      parser().set_status(meanwhile);
      feed(c.last);
      EXPECT_EQ(parser().status(), meanwhile);
      EXPECT_EQ(report(c.ready), "2") << "the read itself is over";
      panel.take();
    }
  }
  MutexLock g(http_mutex);
  parser().log_lines.clear();
}

TEST_F(Dispatch, BlocksOfOtherKindsAndEmptyBlocks) {
  parser().set_status(Status::idle);
  feed(std::string("0009B\x84\x00\x01\x02", 9));
  feed(std::string("0007B\x04\x01", 7));
  EXPECT_TRUE(parser().block_data.empty());
  EXPECT_EQ(report(&StatusDevice::rmsg), "0") << "only the journal reports its end";

  // A first flag with a number other than 0 starts nothing.
  feed(std::string("0009B\x81\x03\x01\x00", 9));
  EXPECT_EQ(parser().block_kind, 4);
  panel.take();

  const std::string out = feed(std::string("0006B\x81", 6));
  EXPECT_TRUE(has(out, "error: get empty binary block\n"));
  EXPECT_EQ(panel.take(), kOk) << "the receipt goes out first";
}

// Both bodies are handled in one call: the receipt ends the busy state and gets no answer, so the
// panel sees one receipt, for the configuration line.
TEST_F(Dispatch, ParseAllEmptiesTheReceivedBodies) {
  engine.dev_busy = true;
  parser().rx_packets = {bytes_of("0007FSF"), bytes_of("0005A")};
  parser().parse_all();
  EXPECT_TRUE(parser().rx_packets.empty());
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_EQ(panel.take(), kOk);
}
