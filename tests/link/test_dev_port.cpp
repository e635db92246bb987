// Opening, locking and closing the serial port on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "link/pty_panel.h"
#include "util/captured_out.h"
#include "util/out.h"

using namespace quorvane;

// Unlike LinkTest, no port is attached in advance: each test opens its own. panel.slave stays a
// second, independent open of the same terminal, which lets the tests play another program holding
// it.
class DevPort : public ::testing::Test {
 protected:
  PtyPanel panel;
  void SetUp() override {
    reset_link_state();
    // Removes the pause around setting the line; TearDown puts back 2000000, since engine is
    // global and later tests share it.
    engine.port.stty_wait_us = 0;
    ASSERT_TRUE(panel.ok());
  }
  void TearDown() override {
    reset_link_state();
    engine.port.stty_wait_us = 2000000;
    debug_mode = dm_r1 = dm_s1 = false;
  }
};

TEST_F(DevPort, CloseWithoutPortAndWriteWithoutPortDoNothing) {
  // With tracing on, an empty capture shows that neither call reached the point of reporting any
  // traffic.
  debug_mode = dm_s1 = true;
  CapturedOut cap;
  close_dev();
  const uint8_t b[] = {1, 2};
  EXPECT_FALSE(write_dev(b, 2));
  EXPECT_EQ(cap.take(), "");
  EXPECT_TRUE(dev_no_valid());
}

TEST_F(DevPort, MissingPathFailsWithItsMessage) {
  CapturedOut cap;
  EXPECT_FALSE(open_dev("/dev/no-such-port-ttyUSB9"));
  const std::string out = cap.take();
  EXPECT_NE(out.find("Error. Don't open device (w)/dev/no-such-port-ttyUSB9\n"), std::string::npos);
  // Zero in engine.port.USB means that no port is open.
  EXPECT_EQ(engine.port.USB, 0);
}

TEST_F(DevPort, PathIsNeverGivenToAShell) {
  const std::string marker = "quorvane-port-test-marker";
  // A marker left by an earlier run would look like a command that ran. If a shell saw the path,
  // the part after the semicolon would create this file.
  std::remove(marker.c_str());
  CapturedOut cap;
  EXPECT_FALSE(open_dev("/dev/null-x; touch " + marker));
  cap.take();
  EXPECT_FALSE(file_exists(marker.c_str()));
}

TEST_F(DevPort, OpenSetsRawModeAndHoldsThePortExclusively) {
  debug_mode = dm_r1 = true;
  CapturedOut cap;
  ASSERT_TRUE(open_dev(panel.slave_path));
  std::string out = cap.take();
  EXPECT_NE(out.find("stty raw -echo -F " + panel.slave_path + "\n"), std::string::npos);
  EXPECT_NE(out.find("Open device (" + std::to_string(engine.port.USB.load()) + ") " +
                     panel.slave_path + "\n"),
            std::string::npos);

  termios tio{};
  ASSERT_EQ(tcgetattr(engine.port.USB, &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);

  // Another holder (root included) cannot take the port while it is open.
  EXPECT_NE(flock(panel.slave, LOCK_EX | LOCK_NB), 0);

  // Opening again closes the old descriptor first, so its lock goes with it.
  cap.take();
  // flock treats two opens of one terminal as rivals even inside one process, so the new
  // descriptor could not be locked while the old one still held its lock.
  ASSERT_TRUE(open_dev(panel.slave_path));
  out = cap.take();
  EXPECT_LT(out.find("Close device \n"), out.find("Open device ("));

  // Bytes pass both ways.
  const uint8_t ok[] = "~0005A\x7F";
  // Seven bytes: the tilde, four digits, the letter and 0x7F. The array's closing NUL is left out.
  EXPECT_TRUE(write_dev(ok, 7));
  EXPECT_EQ(panel.take(), "~0005A\x7F");
  panel.send("xy");
  uint8_t buf[1024];
  uint64_t n = 0;
  EXPECT_TRUE(read_dev(buf, n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "xy");

  close_dev();
  // The same attempt failed while the port was open, so success here means the lock has gone.
  EXPECT_EQ(flock(panel.slave, LOCK_EX | LOCK_NB), 0) << "closing releases the lock";
  flock(panel.slave, LOCK_UN);
}

TEST_F(DevPort, PortHeldByAnotherProgramIsBusy) {
  // The lock belongs to this open of the terminal, not to the process, so it blocks open_dev just
  // as a lock in another program would.
  ASSERT_EQ(flock(panel.slave, LOCK_EX | LOCK_NB), 0);
  CapturedOut cap;
  EXPECT_FALSE(open_dev(panel.slave_path));
  const std::string out = cap.take();
  EXPECT_NE(out.find("Error. Don't open device (w)" + panel.slave_path + "\n"), std::string::npos);
  EXPECT_NE(out.find("is busy"), std::string::npos);
  EXPECT_EQ(engine.port.USB, 0);
  flock(panel.slave, LOCK_UN);
}

TEST_F(DevPort, DescriptorZeroIsNeverUsedForThePort) {
  // The system gives out the lowest free number, so with standard input closed an open can return
  // 0, the value that stands for a closed port. The saved copy restores standard input before the
  // checks.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  CapturedOut cap;
  const bool opened = open_dev(panel.slave_path);
  cap.take();
  // Read before close_dev, which resets it.
  const int fd = engine.port.USB;
  close_dev();
  dup2(saved, 0);
  close(saved);
  EXPECT_TRUE(opened);
  EXPECT_GT(fd, 0);
}

TEST_F(DevPort, FailedReadCountsAsEndOfInput) {
  // attach_dev takes this descriptor although open_dev refuses /dev/null by path: the serial port
  // check belongs to opening, not to attaching.
  ASSERT_TRUE(attach_dev(open("/dev/null", O_WRONLY | O_CLOEXEC)));  // readable, but read fails
  parser().set_status(3);
  uint8_t buf[1024];
  // Starts at 5, and the status at 3, so the 0 and the 1 checked below must have been set by
  // read_dev.
  uint64_t n = 5;
  CapturedOut cap;
  EXPECT_FALSE(read_dev(buf, n));
  cap.take();
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(parser().status(), 1);
}

// Nothing but a terminal nobody controls is opened, written or set raw.
TEST_F(DevPort, WhatIsNotASerialPortIsRefusedUntouched) {
  char dir[] = "/tmp/quorvane_notport_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/file";
  FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("keep", f);
  std::fclose(f);
  // Opening a FIFO for one direction can wait forever for the other end, so a refusal that came
  // too late could hang here.
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The missing path gets the same two messages as paths that exist but are something else.
  std::vector<std::string> paths = {file, dir, fifo, "/dev/null", std::string(dir) + "/missing"};
  if (std::filesystem::is_block_file("/dev/loop0")) paths.push_back("/dev/loop0");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    struct stat before {};
    const bool exists = stat(path.c_str(), &before) == 0;
    CapturedOut cap;
    EXPECT_FALSE(open_dev(path));
    const std::string out = cap.take();
    EXPECT_NE(out.find("Error. Don't open device (w)" + path + "\n"), std::string::npos);
    EXPECT_NE(out.find("Device " + path + " is not a serial port\n"), std::string::npos);
    // The refusal comes before the step that sets the line raw.
    EXPECT_EQ(out.find("stty"), std::string::npos);
    EXPECT_EQ(engine.port.USB, 0);
    struct stat after {};
    // The missing path has no earlier state to compare with.
    if (exists) {
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
  // Reading the text back also catches a write that kept the file's size.
  std::string text;
  EXPECT_TRUE(read_file(file.c_str(), text));
  EXPECT_EQ(text, "keep");
  std::filesystem::remove_all(dir);
}

// A terminal in a session (a login, a shell) is refused like a file; its settings stay.
TEST_F(DevPort, TerminalOfASessionIsRefusedAndKeepsItsSettings) {
  termios cooked{};
  ASSERT_EQ(tcgetattr(panel.slave, &cooked), 0);
  // PtyPanel made the line raw, so echo and line mode are switched on first; otherwise a change to
  // raw could not be noticed.
  cooked.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(panel.slave, TCSANOW, &cooked), 0);
  // The child writes one byte once it has asked for the terminal, and the parent waits for it, so
  // open_dev is not tried too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A process can take a controlling terminal only as a session leader that has none yet.
    setsid();
    ioctl(panel.slave, TIOCSCTTY, 0);
    (void)!write(ready[1], "x", 1);
    // Keeps the session alive until the parent kills it. _exit would end the child without running
    // the test program's exit handlers.
    pause();
    _exit(0);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  CapturedOut cap;
  const bool opened = open_dev(panel.slave_path);
  const std::string out = cap.take();
  // The child is ended and reaped before the checks, so a failed one does not leave it behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(opened);
  EXPECT_NE(out.find("Device " + panel.slave_path + " is not a serial port\n"), std::string::npos);
  termios now{};
  ASSERT_EQ(tcgetattr(panel.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
  // Nothing was written to the line either.
  EXPECT_EQ(panel.take(50), "");
}

// A node that stands for another terminal (the foreground console) is judged by that terminal:
// when it is a login's, it is refused like the login's own node.
TEST_F(DevPort, NodeStandingForASessionsTerminalIsRefused) {
  const char* const node = "/dev/tty0";
  unsigned real = 0;
  const int probe = open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // TIOCGDEV reports the terminal really behind the node. Major 4 with minor 1, for example, leads
  // to /dev/tty1 below.
  const bool redirects = probe >= 0 && ioctl(probe, TIOCGDEV, &real) == 0 && major(real) == 4;
  if (probe >= 0) close(probe);
  if (!redirects) GTEST_SKIP() << "no console terminal here";
  const std::string target = "/dev/tty" + std::to_string(minor(real));
  // O_NOCTTY keeps the test process from taking the terminal as its own, which would spoil the
  // child's attempt.
  const int term = open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (term < 0) GTEST_SKIP() << "cannot open " << target;
  termios saved{};
  ASSERT_EQ(tcgetattr(term, &saved), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {  // a login on the console
    setsid();
    // The request fails when another session already owns the terminal. The child then answers
    // 'n', and the parent skips the test after cleaning up.
    const char got = ioctl(term, TIOCSCTTY, 0) == 0 ? 'x' : 'n';
    (void)!write(ready[1], &got, 1);
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  bool opened = false;
  std::string out;
  if (got == 'x') {
    CapturedOut cap;
    opened = open_dev(node);
    out = cap.take();
  }
  // Taken before the restore on the next line, so it still shows what open_dev left.
  termios now{};
  tcgetattr(term, &now);
  tcsetattr(term, TCSANOW, &saved);  // before the session ends and hangs the terminal up
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(term);
  // GTEST_SKIP returns from the test, so it has to follow the restore, the kill and the closes.
  if (got != 'x') GTEST_SKIP() << target << " already belongs to a session";
  EXPECT_FALSE(opened);
  EXPECT_NE(out.find(std::string("Device ") + node + " is not a serial port\n"), std::string::npos);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), saved.c_lflag & (ECHO | ICANON));
}

// The lock comes first: a terminal held by another program keeps its settings, whether that
// program locked it with flock or made it exclusive (which does not stop root from opening it).
TEST_F(DevPort, HeldTerminalKeepsItsSettings) {
  termios cooked{};
  ASSERT_EQ(tcgetattr(panel.slave, &cooked), 0);
  cooked.c_lflag |= ECHO | ICANON;
  // Raw mode clears this input flag as well as echo and line mode, so three flags can reveal a
  // change made before the lock was won.
  cooked.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(panel.slave, TCSANOW, &cooked), 0);
  // A way to hold the terminal and its undo. take tells whether the hold succeeded, and release
  // must undo it fully, because both rounds use the same descriptor.
  struct Hold {
    const char* how;
    bool (*take)(int fd);
    void (*release)(int fd);
  };
  const Hold holds[] = {
      {"flock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
       [](int fd) { flock(fd, LOCK_UN); }},
      {"TIOCEXCL", [](int fd) { return ioctl(fd, TIOCEXCL) == 0; },
       [](int fd) { ioctl(fd, TIOCNXCL); }},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.how);
    ASSERT_TRUE(h.take(panel.slave));
    CapturedOut cap;
    EXPECT_FALSE(open_dev(panel.slave_path));
    const std::string out = cap.take();
    // Released before the checks, so an ASSERT that leaves the test early does not leave the
    // terminal held.
    h.release(panel.slave);
    EXPECT_NE(out.find("is busy"), std::string::npos) << out;
    EXPECT_EQ(engine.port.USB, 0);
    termios now{};
    ASSERT_EQ(tcgetattr(panel.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
    EXPECT_EQ(now.c_iflag & ICRNL, tcflag_t(ICRNL));
    EXPECT_EQ(panel.take(50), "");
  }
}

// A refused path leaves the open line alone.
TEST_F(DevPort, RefusedPathKeepsTheOpenPort) {
  ASSERT_TRUE(open_dev(panel.slave_path));
  const int fd = engine.port.USB;
  CapturedOut cap;
  // A path that passes the check closes the old port before opening the new one; a refused path
  // must be turned away before that close.
  EXPECT_FALSE(open_dev("/dev/null"));
  cap.take();
  EXPECT_EQ(engine.port.USB, fd);
}
