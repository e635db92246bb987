#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "http/http_server.h"
#include "link/dev_port.h"
#include "link/engine.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"
#include "util/captured_out.h"
#include "util/out.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

const std::string kBanner = "\nQuorvane Core ver 5.2.38\n";
const std::string kHelp =
    "quorvane <key1> <key2> .. \n"
    " where keys:\n"
    "ds1 -  debug info about sending to device for src bytes\n"
    "ds2 -  debug info about sending to device for command and firmware\n"
    "ds3 -  debug info about sending to device for receipt\n"
    "ds -  debug info about sending to device for all\n"
    "\n"
    "dr1 -  debug info about received from device foor src bytes\n"
    "dr2 -  debug info about received from device for telemetry\n"
    "dr3 -  debug info about received from device for config, logs, events\n"
    "dr4 -  debug info about received from device for receipt\n"
    "dr -  debug info about received from device for all\n"
    "\n"
    "dh1 -  debug info about exchange by http for sending bytes\n"
    "dh2 -  debug info about exchange by http for received bytes\n"
    "dh -  debug info about exchange by http for all\n";

// Takes the arguments by value because argv needs writable characters, and these copies live until
// app_main has returned.
std::string run_app(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer that argc does not count, as for a real main.
  argv.push_back(nullptr);
  CapturedOut cap;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(app_main(int(args.size()), argv.data()), 0);
  return cap.take();
}

}  // namespace

TEST(StartUp, HelpAloneEndsAfterBannerAndHelpScreen) {
  EXPECT_EQ(run_app({"quorvane", "help"}), kBanner + kHelp);
  // Nothing clears the flags here, so this holds as long as no switch has been used earlier in the
  // process.
  EXPECT_FALSE(debug_mode);
  EXPECT_FALSE(is_exit);  // the server never ran
}

// Names are matched with their case, so "DS1" is passed over in silence like "unknown", while a
// repeated "ds1" is confirmed twice.
TEST(StartUp, SwitchesBeforeHelpAreConfirmedInOrder) {
  const std::string out =
      run_app({"quorvane", "ds1", "DS1", "unknown", "ds1", "dr", "dh2", "help", "dh1", "ds3"});
  EXPECT_EQ(out, kBanner +
                     "ON debug info about sending to device for src bytes\n"
                     "ON debug info about sending to device for src bytes\n"
                     "ON debug info about received from device for all\n"
                     "ON debug info about exchange by http for received bytes\n" +
                     kHelp);
  EXPECT_TRUE(debug_mode && dm_s1 && dm_r1 && dm_r2 && dm_r3 && dm_r4 && dm_h2);
  // Switches after "help" are never read.
  EXPECT_FALSE(dm_s2 || dm_s3 || dm_h1);
}

TEST(StartUp, EverySwitchSetsItsFlags) {
  struct Case {
    const char* name;
    std::vector<bool*> flags;
    const char* line;
  } cases[] = {
      {"ds2", {&dm_s2}, "ON debug info about sending to device for command and firmware\n"},
      {"ds3", {&dm_s3}, "ON debug info about sending to device for receipt\n"},
      {"ds", {&dm_s1, &dm_s2, &dm_s3}, "ON debug info about sending to device for all\n"},
      {"dr1", {&dm_r1}, "ON debug info about received from device for src bytes\n"},
      {"dr2", {&dm_r2}, "ON debug info about received from device for telemetry\n"},
      {"dr3", {&dm_r3}, "ON debug info about received from device for config, logs, events\n"},
      {"dr4", {&dm_r4}, "ON debug info about received from device for receipt\n"},
      {"dh1", {&dm_h1}, "ON debug info about exchange by http for sending bytes\n"},
      {"dh", {&dm_h1, &dm_h2}, "ON debug info about exchange by http for all\n"},
  };
  bool* all[] = {&debug_mode, &dm_s1, &dm_s2, &dm_s3, &dm_r1,
                 &dm_r2,      &dm_r3, &dm_r4, &dm_h1, &dm_h2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags stay set after a run, so those of the previous case would spoil the count below.
    for (bool* f : all) *f = false;
    EXPECT_EQ(run_app({"quorvane", c.name, "help"}), kBanner + c.line + kHelp);
    int set = 0;
    for (bool* f : all) set += *f;
    EXPECT_TRUE(debug_mode);
    // The extra one is debug_mode, which every switch turns on: "ds" sets three flags and gives 4.
    // The count shows a flag set by mistake, which the loop below would not.
    EXPECT_EQ(set, int(c.flags.size()) + 1);
    for (bool* f : c.flags) EXPECT_TRUE(*f);
  }
}

// Run as root through pkexec, which names its caller by number only.
TEST(StartUp, BrowserUserFromSudoElsePkexec) {
  const std::string me = getpwuid(getuid())->pw_name;
  const std::string uid = std::to_string(getuid());
  // Cut to 32 bits this is our own id again: for user 1000 it is 4294968296, which would wrap to
  // 1000.
  const std::string wrapped = std::to_string(0x100000000ull + getuid());
  struct Case {
    const char* sudo_user;  // nullptr: not set
    const char* pkexec_uid;
    std::string user;
  } cases[] = {
      {"alice", uid.c_str(), "alice"},  // sudo's name wins
      {nullptr, uid.c_str(), me},
      {"", uid.c_str(), me},
      {nullptr, nullptr, ""},
      {nullptr, "0x0", ""},  // not a number
      {nullptr, "", ""},
      {nullptr, "4294967290", ""},     // no such user
      {nullptr, wrapped.c_str(), ""},  // beyond a user id, not wrapped round to ours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sudo_user ? c.sudo_user : "-") + "/" +
                 (c.pkexec_uid ? c.pkexec_uid : "-"));
    // Both variables are set or removed for each case, since the tests may themselves run under
    // sudo or follow a case that set them.
    c.sudo_user ? setenv("SUDO_USER", c.sudo_user, 1) : unsetenv("SUDO_USER");
    c.pkexec_uid ? setenv("PKEXEC_UID", c.pkexec_uid, 1) : unsetenv("PKEXEC_UID");
    run_app({"quorvane", "help"});
    EXPECT_EQ(user_name, c.user);
  }
  // The last case has already removed SUDO_USER, so one variable is left to clear.
  unsetenv("PKEXEC_UID");
}

// The first exit signal only asks the threads to end (the port is closed on their way out); a
// second one ends the program at once.
TEST(ExitSignals, FirstEndsTheRunSecondEndsTheProgram) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          catch_exit_signals();
          is_exit = false;
          raise(sig);
          if (!is_exit) _exit(3);
          raise(sig);
          _exit(4);
        },
        testing::ExitedWithCode(128 + sig), "");
  }
}

// A case that leaves something in every module: the next one starts as the program does.
TEST(ResetState, LeavesNothingOfTheLastCase) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_TRUE(attach_dev(sv[0]));
  engine.rx.current_packet = {'0', '1'};
  engine.rx.form_enable = true;
  engine.need_sf = true;
  engine.dev_busy = true;
  engine.held_id = 7;
  queue.to_dev({0x7E, 0x7F});
  queue.pass_failed = true;
  const uint8_t block[] = {1, 2, 3};
  bbqueue.add_bb_packet(block, 3);
  bbqueue.num_try = 2;
  DevParser& p = parser();
  p.set_status(Status::writing_cfg);
  p.need_an1 = true;
  p.msg_got = 4;
  p.firmware_gave_up = true;
  {
    MutexLock g(http_mutex);
    p.cfg_map["ua1"] = {"ua1", "1"};
    p.cfg_writes["ua1"] = "2";
    p.events.push_back(dev_event{});
    p.log_lines.push_back("line");
    p.device_status.rupd = "1";
    p.tmt.line("+tmt01").value[0] = "1";
    p.cry_file_content = {1, 2};
  }
  send_re = true;
  is_exit = true;

  reset_state();

  EXPECT_FALSE(is_open());
  EXPECT_TRUE(engine.rx.current_packet.empty());
  EXPECT_FALSE(engine.rx.form_enable);
  EXPECT_FALSE(engine.need_sf);
  EXPECT_FALSE(engine.dev_busy);
  EXPECT_EQ(engine.held_id, 0u);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.pass_failed);
  EXPECT_TRUE(bbqueue.is_empty());
  EXPECT_EQ(bbqueue.num_try, 0);
  EXPECT_EQ(p.status(), Status::no_link);
  EXPECT_FALSE(p.need_an1);
  EXPECT_EQ(p.msg_got, 0);
  EXPECT_FALSE(p.firmware_gave_up);
  {
    MutexLock g(http_mutex);
    EXPECT_TRUE(p.cfg_map.empty());
    EXPECT_TRUE(p.cfg_writes.empty());
    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.log_lines.empty());
    EXPECT_EQ(p.device_status.rupd, "0");
    EXPECT_EQ(p.tmt.line("+tmt01").value[0], "");
    EXPECT_TRUE(p.cry_file_content.empty());
  }
  EXPECT_FALSE(send_re);
  EXPECT_FALSE(is_exit);
  close(sv[1]);
}
