// The exchange engine: cutting the byte stream into bodies, silence restarts, the busy state,
// negative receipts, command sending and firmware delivery with retries.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "device/record_sink.h"
#include "http/http_server.h"
#include "link/pk7.h"
#include "link/pty_panel.h"
#include "util/captured_out.h"
#include "util/out.h"

using namespace quorvane;

namespace {

// The four digits count themselves, the type letter and the payload, but not the start and end
// bytes: "0005" is 4 + 1 + 0, and the "0007" of kSf is 4 + 1 + 2.
const std::string kOk = "~0005A\x7F";
const std::string kSf = "~0007FSF\x7F";

// Takes http_mutex for the read and returns a copy made before the lock is released, so a caller
// must not already hold the mutex.
std::string report(std::string StatusDevice::*m) {
  MutexLock g(http_mutex);
  return parser().device_status.*m;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

using EngineRx = LinkTest;

TEST_F(EngineRx, PacketCutAcrossReadsIsOneBody) {
  // Set beforehand so that its clearing shows when the receipt was dispatched: it has to survive
  // the first read, which brings just half of the body.
  engine.dev_busy = true;
  panel.send(
      "\x7E"
      "00");
  read_step();
  EXPECT_EQ(engine.rx.current_packet, bytes_of("00"));
  EXPECT_TRUE(engine.rx.form_enable);
  EXPECT_TRUE(engine.dev_busy);
  panel.send("05A\x7F");
  read_step();
  EXPECT_TRUE(engine.rx.current_packet.empty());
  EXPECT_FALSE(engine.dev_busy) << "the receipt body reached the dispatch";
  EXPECT_TRUE(parser().rx_packets.empty());
  EXPECT_EQ(panel.take(50), "") << "receipts are not answered";
}

TEST_F(EngineRx, EscapesAreUndoneAcrossReads) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x7E0007B"
  // would be one oversized character, not a start byte and text.
  panel.send(
      "\x7E"
      "0007B\x7D");
  read_step();
  EXPECT_TRUE(engine.rx.next_inv);
  // The 0x7D of the previous read is not stored; next_inv alone carries it over. It turns 0x3E
  // into 0x3E ^ 0x40 = 0x7E as data, is used up by that, and 0x41 then passes unchanged.
  panel.send("\x3E\x41");
  read_step();
  EXPECT_EQ(engine.rx.current_packet, (std::vector<uint8_t>{'0', '0', '0', '7', 'B', 0x7E, 0x41}));
  panel.send("\x7F");
  read_step();
  EXPECT_EQ(panel.take(), kOk);
}

TEST_F(EngineRx, StartByteInsideABodyDropsThePartialBody) {
  engine.dev_busy = true;
  CapturedOut cap;
  panel.send(
      "\x7E"
      "00\x7E"
      "0005A\x7F");
  read_step();
  const std::string out = cap.take();
  // The second start byte discards "00" with one message and opens a new body at once, so the
  // receipt behind it is still read and ends the busy state.
  EXPECT_EQ(count_of(out, "dev packet loss!\n"), 1u);
  EXPECT_FALSE(engine.dev_busy);
}

TEST_F(EngineRx, BodyThatNeverEndsIsDropped) {
  CapturedOut cap;
  // The two reads bring 1004 body bytes without an end byte. The body is given up on its length,
  // since waiting for an end byte would let it grow for as long as bytes arrive.
  panel.send("\x7E" + std::string(1000, 'x'));
  read_step();
  panel.send("yyyy");
  read_step();
  EXPECT_NE(cap.take().find("dev packet loss!\n"), std::string::npos);
  EXPECT_TRUE(engine.rx.current_packet.empty());
  panel.send(
      "\x7E"
      "0005A\x7F");
  engine.dev_busy = true;
  read_step();
  EXPECT_FALSE(engine.dev_busy) << "the next packet is read normally";
}

TEST_F(EngineRx, EndByteWithoutBodyIsAcknowledgedAnyway) {
  CapturedOut cap;
  // No body is open here, so there is nothing to dispatch, but the panel still gets a positive
  // receipt for the end byte.
  panel.send("\x7F");
  read_step();
  const std::string out = cap.take();
  EXPECT_NE(out.find("dev packet not contain start byte, packet loss!\n"), std::string::npos);
  EXPECT_EQ(panel.take(), kOk);
}

// A stray escape byte, alone or with an end byte, costs nothing but itself: the receipt after
// it still ends the busy state.
TEST_F(EngineRx, EscapeBeforeAPacketCostsOnlyTheNoise) {
  for (const char* noise : {"\x7D", "\x7D\x7F"}) {
    SCOPED_TRACE(testing::PrintToString(noise));
    CapturedOut cap;
    engine.dev_busy = true;
    panel.send(noise);
    read_step();
    panel.take(50);
    panel.send(kOk);
    read_step();
    EXPECT_FALSE(engine.dev_busy);
    EXPECT_FALSE(engine.rx.next_inv);
  }
}

TEST_F(EngineRx, StrayBytesAreIgnoredButResetTheSilenceTimer) {
  // The clock counts milliseconds: 25 s of silence is still below the 30 s limit. The counter is
  // set to 1 as if one restart had been sent, to show that any received byte clears it along with
  // the timer.
  advance(25000);
  engine.send_sf_cnt = 1;
  panel.send("noise");
  read_step();
  EXPECT_TRUE(engine.rx.current_packet.empty());
  EXPECT_EQ(GetReadCount(), 0u);
  EXPECT_EQ(engine.send_sf_cnt, 0);
  advance(1500);
  EXPECT_EQ(GetReadCount(), 1500u);
}

// The main thread resets the timer when it opens a port; a reset that lands after the engine's
// own clock reading must count as no silence, not wrap into an immediate restart.
TEST_F(EngineRx, ResetAfterTheClockReadingIsNoSilence) {
  SetReadCount();
  advance(-5);
  EXPECT_EQ(GetReadCount(), 0u);
  read_step();
  EXPECT_FALSE(engine.need_sf);
  EXPECT_EQ(engine.send_sf_cnt, 0);
  EXPECT_EQ(parser().status(), Status::no_link);
}

TEST_F(EngineRx, SilenceRestartsTwiceThenCloses) {
  const uint8_t cmd[] = "~0007FPL\x7F";
  queue.cmd_to_dev(cmd, 9);
  parser().set_status(Status::idle);

  advance(30000);
  read_step();  // exactly 30 s is not yet silence
  EXPECT_FALSE(engine.need_sf);

  for (int restart = 1; restart <= 2; ++restart) {
    advance(30001);
    CapturedOut cap;
    read_step();
    EXPECT_NE(cap.take().find("restart dev (send sf)\n"), std::string::npos);
    EXPECT_TRUE(engine.need_sf);
    EXPECT_EQ(engine.send_sf_cnt, restart);
    EXPECT_EQ(parser().status(), Status::no_link);
    engine.dev_busy = true;  // the restart goes out even while busy and before queued commands
    write_step();
    EXPECT_EQ(panel.take(), kSf);
    EXPECT_FALSE(engine.need_sf);
    EXPECT_EQ(queue.size(), 1u);
  }

  advance(30001);
  CapturedOut cap;
  read_step();
  EXPECT_NE(cap.take().find("try 3 restart (send sf) no sussess\n"), std::string::npos);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);
}

TEST_F(EngineRx, NoRestartDuringFirmwareTransfer) {
  parser().set_status(Status::firmware);
  for (int i = 0; i < 4; ++i) {
    advance(40000);
    read_step();
  }
  EXPECT_FALSE(engine.need_sf);
  EXPECT_TRUE(is_open());
  EXPECT_EQ(parser().status(), Status::firmware);
}

TEST_F(EngineRx, HangUpClosesThePortAndClearsTheState) {
  parser().set_status(Status::idle);
  {
    MutexLock g(http_mutex);
    parser().device_status.devtype = "42";
  }
  panel.hang_up();
  CapturedOut cap;
  read_step();
  EXPECT_NE(cap.take().find("Close device \n"), std::string::npos);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);
  EXPECT_EQ(report(&StatusDevice::devtype), "");
}

TEST_F(EngineRx, NothingArrivingLeavesThePortOpen) {
  uint8_t buf[1024];
  // Starts at 7 to show that read_dev writes the count even when nothing came. Its false result
  // does not by itself mean a lost line; the port has to be asked separately.
  uint64_t n = 7;
  EXPECT_FALSE(read_dev(buf, n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(is_open());
}

using EngineTx = LinkTest;

TEST_F(EngineTx, BusyStateDropsAfterOneHundredSteps) {
  const uint8_t cmd[] = "~0007FPL\x7F";
  queue.cmd_to_dev(cmd, 9);
  engine.dev_busy = true;
  // Steps 1 to 99 just count. Step 100 gives up on the receipt but sends nothing, and the queued
  // command goes out on step 101.
  for (int i = 0; i < 99; ++i) write_step();
  EXPECT_TRUE(engine.dev_busy);
  CapturedOut cap;
  write_step();
  EXPECT_NE(cap.take().find("dev busy error\n"), std::string::npos);
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_EQ(panel.take(50), "");
  write_step();
  EXPECT_EQ(panel.take(), "~0007FPL\x7F");
  EXPECT_EQ(engine.dev_busy_cnt, 0);
}

TEST_F(EngineTx, NewPortDoesNotWaitForAReceiptOfTheOldOne) {
  engine.dev_busy = true;
  engine.dev_busy_cnt = 50;
  // A second line replaces the one of the fixture while a receipt is still awaited. The first
  // descriptor is handed over to the port; the other end stays with the test, which closes it
  // itself.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_TRUE(attach_dev(fds[0]));
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_EQ(engine.dev_busy_cnt, 0);
  close_dev();
  close(fds[1]);
}

TEST_F(EngineTx, NegativeReceiptsGoOutEvenWhileBusyInOrder) {
  // The flags are raised in the reverse of the expected order, so the order seen comes from
  // write_step: restart, AN1, AN2, AN5, one for each step. None of them waits for the busy state
  // or changes it.
  engine.dev_busy = true;
  engine.need_sf = true;
  parser().need_an5 = true;
  parser().need_an2 = true;
  parser().need_an1 = true;
  write_step();
  EXPECT_EQ(panel.take(), kSf) << "a pending restart goes first";
  write_step();
  EXPECT_EQ(panel.take(), "~0007AN1\x7F");
  write_step();
  EXPECT_EQ(panel.take(), "~0007AN2\x7F");
  write_step();
  EXPECT_EQ(panel.take(), "~0007AN5\x7F");
  EXPECT_FALSE(parser().need_an1 || parser().need_an2 || parser().need_an5);
  EXPECT_TRUE(engine.dev_busy);
}

// Plain commands are written once each; a status 5 that no write is behind (a write command with
// nothing pending) ends when the queue runs dry. A real write's packets: test_engine_write.cpp.
TEST_F(EngineTx, CommandsOneAtATimeAndStatus5WithoutAWrite) {
  const uint8_t a[] = "~0007FAD\x7F", b[] = "~0007FEC\x7F";
  queue.cmd_to_dev(a, 9);
  queue.cmd_to_dev(b, 9);
  parser().set_status(Status::writing_cfg);
  write_step();
  EXPECT_EQ(panel.take(), "~0007FAD\x7F");
  EXPECT_TRUE(engine.dev_busy);
  EXPECT_EQ(parser().status(), Status::writing_cfg);
  write_step();
  EXPECT_EQ(panel.take(50), "") << "nothing while waiting for the receipt";
  panel.send(kOk);
  read_step();
  write_step();
  EXPECT_EQ(panel.take(), "~0007FEC\x7F");
  EXPECT_EQ(parser().status(), Status::idle) << "no write waits for this receipt";

  parser().set_status(Status::writing_cfg);
  engine.dev_busy = false;
  write_step();
  EXPECT_EQ(parser().status(), Status::idle) << "an empty queue ends a write too";
}

// The main thread sets a code between the engine's reading of the status and its change: the
// engine's change, made for the code it read, must not overwrite the newer one.
TEST_F(EngineTx, StatusChangesKeepACodeTheOtherThreadSetMeanwhile) {
  static Status other = Status::no_link;
  struct {
    const char* step;
    Status before, set_meanwhile;
    void (*engine)();
  } cases[] = {
      {"last configuration line read", Status::reading_cfg, Status::writing_cfg,
       [] { parser().parse_cfg(bytes_of("ec-\r\n"), 0); }},
      {"telemetry grants access", Status::no_access, Status::package_password,
       [] {
         parser().parse_tmt(bytes_of("+tmt00-1.\r\n"), 0);
         parser().tmt_to_status_dev();
       }},
      {"telemetry withdraws access", Status::writing_cfg, Status::no_link,
       [] { parser().parse_tmt(bytes_of("+tmt00-0.\r\n"), 0); }},
      {"nothing left to write", Status::writing_cfg, Status::reading_cfg, [] { write_step(); }},
      {"last line written", Status::writing_cfg, Status::reading_cfg,
       [] {
         const uint8_t cmd[] = "~0007FEC\x7F";
         queue.cmd_to_dev(cmd, 9);
         write_step();
       }},
  };
  for (const auto& c : cases) {
    parser().set_status(c.before);
    engine.dev_busy = false;
    other = c.set_meanwhile;
    StatusCode::seam = +[](StatusCode& s) {
      StatusCode::seam = nullptr;
      s.store(other);
    };
    c.engine();
    EXPECT_EQ(StatusCode::seam.load(), nullptr) << c.step << ": the engine changed no code";
    StatusCode::seam = nullptr;
    EXPECT_EQ(parser().status(), c.set_meanwhile) << c.step;
  }
}

TEST_F(EngineTx, FirmwareBlockSentThreeTimesThenAbandoned) {
  std::vector<uint8_t> img(10, 0x11);
  parser().firmware_to_dev(0, img);
  uint64_t n = 0;
  const auto first = bbqueue.get(n);
  const std::string first_block(first.begin(), first.end());

  CapturedOut cap;
  int written = 0;
  for (int step = 0; step < 400 && !bbqueue.is_empty(); ++step) {
    write_step();
    if (step == 0) {
      EXPECT_EQ(parser().status(), Status::firmware);
      EXPECT_EQ(report(&StatusDevice::rupd), "1");
      EXPECT_EQ(report(&StatusDevice::progress_upd), "0");
    }
    const std::string got = panel.take(0);
    if (!got.empty()) {
      EXPECT_EQ(got, first_block);
      ++written;
    }
  }
  const std::string out = cap.take();
  written += panel.take(50).empty() ? 0 : 1;
  EXPECT_EQ(written, 3);
  EXPECT_NE(out.find("next try send packet bbqueue.num_try = 1\n"), std::string::npos);
  EXPECT_NE(out.find("next try send packet bbqueue.num_try = 2\n"), std::string::npos);
  EXPECT_NE(out.find("next try send packet bbqueue.num_try = 3\n"), std::string::npos);
  EXPECT_TRUE(bbqueue.is_empty());
  EXPECT_FALSE(engine.wait_receipt_OK);
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(report(&StatusDevice::rupd), "4");
  EXPECT_TRUE(engine.need_sf);
  write_step();
  EXPECT_EQ(panel.take(), kSf);
}

TEST_F(EngineTx, AcknowledgedBlocksFollowEachOtherWithProgress) {
  std::vector<uint8_t> img(300, 0x22);
  parser().firmware_to_dev(1, img);  // 256 + 44 bytes, then the end block; one full block
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    write_step();
    seen.push_back(panel.take());
    ASSERT_FALSE(seen.back().empty()) << i;
    EXPECT_TRUE(engine.wait_receipt_OK);
    panel.send(kOk);
    read_step();
    EXPECT_FALSE(engine.wait_receipt_OK);
    EXPECT_FALSE(engine.dev_busy);
  }
  EXPECT_EQ(seen[0].substr(0, 8), std::string("~0263B\x83\x00", 8));
  EXPECT_EQ(seen[1].substr(0, 8), std::string("~0051B\x03\x01", 8));
  EXPECT_EQ(seen[2], std::string("~0007B\x03\x02\x7F", 9));
  EXPECT_EQ(parser().upd_sent, 2);
  EXPECT_EQ(report(&StatusDevice::progress_upd), "100");
  EXPECT_EQ(parser().status(), Status::firmware);
  write_step();  // the end block's receipt came: the transfer is over
  EXPECT_TRUE(bbqueue.is_empty());
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(report(&StatusDevice::progress_upd), "100");
  EXPECT_EQ(panel.take(50), "");
}

// An upload replaces the blocks just as the engine moves on from an acknowledged block (the
// record's progress update runs between the two, on the exchange thread): the new transfer
// starts from its first block, sent once, and nothing of the old one follows.
TEST_F(EngineTx, UploadWhileMovingToTheNextBlockStartsFromItsFirstBlock) {
  struct Interleaved : RecordSink {
    using RecordSink::RecordSink;
    bool uploaded = false;
    void firmware_block_done() override {
      RecordSink::firmware_block_done();
      if (!uploaded) parser().firmware_to_dev(0, std::vector<uint8_t>(10, 0x44));
      uploaded = true;
    }
  } sink(parser());
  engine.set_sink(&sink);
  parser().firmware_to_dev(1, std::vector<uint8_t>(600, 0x22));
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    write_step();
    const std::string got = panel.take(50);
    if (got.empty()) continue;
    seen.push_back(got.substr(0, 8));
    panel.send(kOk);
    read_step();
  }
  connect_engine();
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("~0263B\x83\x00", 8),
                                            std::string("~0017B\x84\x00", 8),
                                            std::string("~0007B\x04\x01", 8)}));
  EXPECT_EQ(parser().status(), Status::idle);
  EXPECT_EQ(report(&StatusDevice::progress_upd), "100");
}

// The line goes in the middle of a transfer: neither its blocks nor the commands queued for it
// reach the next line, and the report says the transfer ended without a result.
TEST_F(EngineTx, LostLineEndsTheTransferAndEmptiesBothQueues) {
  parser().firmware_to_dev(0, std::vector<uint8_t>(256 * 8, 0x33));
  for (int i = 0; i < 3; ++i) {
    write_step();
    ASSERT_FALSE(panel.take().empty()) << i;
    panel.send(kOk);
    read_step();
  }
  const uint8_t cmd[] = "~0007FAD\x7F";
  queue.cmd_to_dev(cmd, 9);
  ASSERT_EQ(parser().status(), Status::firmware);
  const std::string reached = report(&StatusDevice::progress_upd);
  EXPECT_NE(reached, "0");

  panel.hang_up();
  CapturedOut cap;
  read_step();
  cap.take();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(bbqueue.is_empty());
  EXPECT_EQ(parser().status(), Status::no_link);
  EXPECT_EQ(report(&StatusDevice::rupd), "4");
  EXPECT_EQ(report(&StatusDevice::progress_upd), reached);

  // The upload was still queuing its blocks when the line went: they arrive after the close.
  const uint8_t late[] = {0x03, 0x09, 0x55};
  ASSERT_TRUE(bbqueue.add_bb_packet(late, 3));

  PtyPanel next;
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(attach_dev(next.slave));
  cap.take();
  for (int i = 0; i < 5; ++i) write_step();
  cap.take();
  EXPECT_EQ(next.take(50), "");
  EXPECT_TRUE(bbqueue.is_empty());
  EXPECT_NE(parser().status(), Status::firmware);

  // A new upload on the new line is sent.
  parser().firmware_to_dev(0, std::vector<uint8_t>(10, 0x44));
  write_step();
  EXPECT_EQ(next.take().substr(0, 8), std::string("~0017B\x84\x00", 8));
  EXPECT_EQ(parser().status(), Status::firmware);
}

// A line that takes nothing: the write gives up after its deadline and the line counts as lost;
// meanwhile the other thread can still close the port.
TEST_F(EngineTx, WriteToALineThatTakesNothingEnds) {
  engine.port.write_wait_ms = 300;
  parser().set_status(Status::idle);
  const std::vector<uint8_t> big(4096, 'x');
  CapturedOut cap;
  bool ok = true;
  for (int i = 0; i < 1000 && ok; ++i) ok = write_dev(big.data(), big.size());
  const std::string out = cap.take();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("write timeout"), std::string::npos);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);

  PtyPanel full;
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(attach_dev(full.slave));
  engine.port.write_wait_ms = 60000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1000 && write_dev(big.data(), big.size()); ++i) {
    }
    done = true;
  });
  usleep(300000);
  close_dev();  // would wait for the writer if it held the port's lock while blocked
  writer.join();
  EXPECT_TRUE(done);
  engine.port.write_wait_ms = 2000;
}

// The receipt of a packet finds the line full and loses it: the packet is not handled on the
// closed line, so the cleared record does not claim a panel again.
TEST_F(EngineRx, PacketWhoseReceiptLosesTheLineIsNotHandled) {
  engine.port.write_wait_ms = 100;
  // The pseudo-terminal moves bytes on to its other side in the background: full is when it
  // has stayed full for a while.
  const std::vector<uint8_t> fill(4096, 'x');
  for (;;) {
    while (write(engine.port.USB, fill.data(), fill.size()) > 0 ||
           write(engine.port.USB, fill.data(), 1) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    pollfd p{engine.port.USB, POLLOUT, 0};
    if (poll(&p, 1, 100) == 0) break;
  }
  const std::string tmt = "+tmt00-1.sim5\r\n+tmt03-75\r\n";
  panel.send("~" + std::string(4 - std::to_string(tmt.size() + 5).size(), '0') +
             std::to_string(tmt.size() + 5) + "L" + tmt + "\x7F");
  CapturedOut cap;
  read_step();
  const std::string out = cap.take();
  engine.port.write_wait_ms = 2000;
  EXPECT_NE(out.find("write timeout"), std::string::npos);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), Status::no_link);
  EXPECT_EQ(report(&StatusDevice::devtype), "");
  EXPECT_EQ(report(&StatusDevice::gsm), "");
}

TEST_F(EngineTx, TracesUseTheirLabels) {
  debug_mode = dm_s1 = dm_s2 = dm_s3 = true;
  const uint8_t cmd[] = "~0007FPL\x7F";
  queue.cmd_to_dev(cmd, 9);
  CapturedOut cap;
  // One command gives two trace lines with the same bytes, labelled SRC and CMD; the receipt
  // written next gives the third. The start and end bytes appear as words.
  write_step();
  write_ok();
  const std::string out = cap.take();
  EXPECT_NE(out.find(" >>>PK7_OUT_SRC       <START>0007FPL<END>\n"), std::string::npos);
  EXPECT_NE(out.find(" >>>PK7_OUT_CMD       <START>0007FPL<END>\n"), std::string::npos);
  EXPECT_NE(out.find(" >>>PK7_OUT_RECEIPT   <START>0005A<END>\n"), std::string::npos);
  panel.take();
}

// A descriptor that cannot be written stands in for an adapter that refuses bytes.
class EngineWriteFails : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    ASSERT_TRUE(attach_dev(open("/dev/null", O_RDONLY | O_CLOEXEC)));
  }
  void TearDown() override { reset_state(); }
};

TEST_F(EngineWriteFails, FailuresKeepWhatIsPending) {
  engine.need_sf = true;
  CapturedOut cap;
  write_step();
  // Two failing steps give one message: the restart stays pending but its error is not printed
  // again.
  write_step();
  std::string out = cap.take();
  EXPECT_EQ(count_of(out, "write sf error\n"), 1u);
  EXPECT_TRUE(engine.need_sf);

  engine.need_sf = false;
  parser().need_an1 = true;
  const uint8_t cmd[] = "~0007FPL\x7F";
  queue.cmd_to_dev(cmd, 9);
  cap.take();
  write_step();
  // A pending receipt goes before the queue, so it is taken away by hand to let the next step
  // reach the command.
  parser().need_an1 = false;
  write_step();
  write_ok();
  out = cap.take();
  EXPECT_NE(out.find("write receipt A1 error\n"), std::string::npos);
  EXPECT_NE(out.find("write packet queue error\n"), std::string::npos);
  EXPECT_NE(out.find("write receipt OK error\n"), std::string::npos);
  // The command stays queued and the engine does not turn busy, because no receipt can be expected
  // for something that was not sent.
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_FALSE(engine.dev_busy);

  parser().firmware_to_dev(0, {});
  cap.take();
  write_step();
  out = cap.take();
  const size_t at = out.find("write packet bbqueue error\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << "written without a time stamp";
  // A failed firmware block is treated differently from a failed command: the engine waits for its
  // receipt as if it had gone out.
  EXPECT_TRUE(engine.wait_receipt_OK);
}

TEST(EngineThread, RunsUntilExitAndClosesThePort) {
  reset_state();
  PtyPanel panel;
  ASSERT_TRUE(panel.ok());
  ASSERT_TRUE(attach_dev(panel.slave));
  const uint8_t cmd[] = "~0007FMH\x7F";
  queue.cmd_to_dev(cmd, 9);
  std::thread t([] { dev_thread(is_exit); });
  const std::string got = panel.take(3000);
  panel.send(kOk);
  is_exit = true;
  t.join();
  is_exit = false;
  EXPECT_EQ(got, "~0007FMH\x7F");
  EXPECT_FALSE(is_open());
  reset_state();
}
