/*
 * Sends device commands through the GET router and checks both the reply and what the command
 * leaves behind: files on a disk, the parser's status, printed notices and queued messages.
 * Targets share one prefix, and replies are compared whole or by body alone. The fixture supplies
 * a listed disk whose name holds a space. Tests set parser fields directly, taking http_mutex for
 * the guarded ones and releasing it before a command runs.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/CryptoKey.h"
#include "http/http_post.h"
#include "query_fixture.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
const std::string C = "/tuning/device?id=-1&cmd=";

// The tail starts with the command number, since the prefix ends in "cmd=": "5&drive=/x" asks for
// command 5 with one parameter.
std::string run_cmd_raw(const std::string& tail) {
  const std::string target = C + tail;
  std::ostringstream s;
  route_get(target, s);
  return s.str();
}
std::string run_cmd(const std::string& tail) { return body_of(run_cmd_raw(tail)); }

std::string error_with(const char* descr) {
  return std::string("{\"result\":\"error\",\"description\":\"") + descr + "\"}";
}

class CfgCommands : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    disk_ = listed_disk("my disk");
  }
  std::string disk_;
};

// The type is put in upper case before the lookup, so abc opens devs/ABC.ini. X.ini and
// devs/SUB/ABC.ini really exist, so ../x and sub/abc are refused for the type itself and not for a
// missing file.
TEST_F(CfgCommands, TemplateByDeviceType) {
  put_file("devs/ABC.ini", "[main]\n");
  put_file("X.ini", "[main]\n");
  put_file("devs/SUB/ABC.ini", "[main]\n");
  EXPECT_EQ(run_cmd("1&devtype=abc"), json_ok);
  EXPECT_EQ(parser().status(), Status::loaded_offline);  // loaded with no port open

  // The load above changed the status; it is set back so that a refused type that loaded something
  // would show.
  parser().set_status(Status::no_link);
  struct {
    const char* value;
    const char* file;
  } refused[] = {
      {"nope", "devs/NOPE.ini"},
      {"", "devs/.ini"},
      {"../x", "devs/../X.ini"},  // names a file outside devs/
      {"sub/abc", "devs/SUB/ABC.ini"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.value);
    CapturedOut cap;
    EXPECT_EQ(run_cmd(std::string("1&devtype=") + r.value), json_error);
    const std::string printed = cap.take();
    EXPECT_NE(printed.find(std::string("cmd 1: no read file ") + r.file + "\n"), std::string::npos)
        << printed;
    EXPECT_EQ(parser().status(), Status::no_link);
  }
}

// The expected text is the parser's own rendering, so this fixes that the file holds exactly that,
// not what the settings are. The drive is sent with %20 and the files are looked for under a real
// space, so the parameter must be decoded.
TEST_F(CfgCommands, ExportWritesClockAndConfig) {
  std::string expected;
  parser().cfg_to_file(expected, false);
  EXPECT_EQ(run_cmd("5&drive=" + dir_ + "/my%20disk"), json_ok);
  EXPECT_TRUE(fs::exists(disk_ + "/clock.txt"));
  EXPECT_EQ(fs::file_size(disk_ + "/clock.txt"), 0u);
  EXPECT_EQ(slurp(disk_ + "/CONFIG.INI"), expected);
}

TEST_F(CfgCommands, ExportToArmedPanelWritesNothing) {
  put_file("my disk/lock.txt", "");
  EXPECT_EQ(run_cmd("5&drive=" + disk_),
            error_with("Запись в прибор невозможна, т.к. он находится во взятом состоянии"));
  EXPECT_FALSE(fs::exists(disk_ + "/clock.txt"));
  EXPECT_FALSE(fs::exists(disk_ + "/CONFIG.INI"));
}

// The lock test looks only inside a listed disk: elsewhere it would tell anyone what a folder of
// the bridge's user holds, and a link on the stick could name such a folder.
TEST_F(CfgCommands, LockTestNeverLooksOutsideAListedDisk) {
  // One folder holds a lock.txt and the other does not, yet both must get the same answer, or the
  // difference would tell the caller which is which.
  put_file("private/x/lock.txt", "");
  fs::create_directories(dir_ + "/private/y");
  for (const char* drive : {"private/x", "private/y"})
    EXPECT_EQ(run_cmd("5&drive=" + dir_ + "/" + drive), error_with("Выбранный диск не подключён"))
        << drive;
  // The link leads to a real lock.txt, so following it would refuse the export; success shows that
  // a link does not count as a lock.
  fs::create_symlink(dir_ + "/private/x/lock.txt", disk_ + "/lock.txt");
  EXPECT_EQ(run_cmd("5&drive=" + disk_), json_ok);
  EXPECT_TRUE(fs::exists(disk_ + "/CONFIG.INI"));
}

// Whoever the bridge runs as, a stick it may not write is a stick that is not there, and the
// notice says why.
TEST_F(CfgCommands, ExportToADiskWeMayNotWriteIsRefused) {
  // Others may pass through dir_, so an unprivileged user reaches the disk and fails on its
  // missing write bit, not on the way there.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(disk_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_exec);
  // Root writes anyway: the export runs as nobody then.
  const uid_t was = geteuid();
  // Only the effective user changes. The saved one stays root, which is what lets seteuid(0) take
  // the rights back.
  if (was == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  CapturedOut cap;
  // The answer is kept and checked later, so that the checks run with the rights the test began
  // with.
  const std::string answer = run_cmd("5&drive=" + disk_);
  if (was == 0) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(answer, error_with("Выбранный диск не подключён"));
  const std::string printed = cap.take();
  EXPECT_NE(
      printed.find("disk " + disk_ + " cannot be written: Permission denied, nothing written\n"),
      std::string::npos)
      << printed;
  EXPECT_TRUE(fs::is_empty(disk_));
}

TEST_F(CfgCommands, ExportOnlyToListedDisks) {
  const std::string unlisted = dir_ + "/plain";
  fs::create_directories(unlisted);
  // A drive must match a listed path exactly: even the disk's own path with a trailing slash or
  // dot is refused. The last name ends in an encoded zero byte and would equal the listed disk if
  // it were cut there.
  for (const std::string& drive : {unlisted, disk_ + "/", disk_ + "/.", dir_ + "/my disk/../plain",
                                   std::string("plain"), dir_ + "/my%20disk%00"}) {
    SCOPED_TRACE(drive);
    const std::string body = run_cmd("5&drive=" + drive);
    EXPECT_EQ(body.rfind("{\"result\":\"error\",\"description\":\"", 0), 0u) << body;
    EXPECT_NE(body, json_error);
  }
  EXPECT_TRUE(fs::is_empty(unlisted));
  EXPECT_TRUE(fs::is_empty(disk_));
}

TEST_F(CfgCommands, ExportNeverFollowsALinkOnTheDisk) {
  const std::string outside = dir_ + "/outside.txt";
  const std::string linked = dir_ + "/linked";  // a listed mount point that is itself a link
  fs::create_directory_symlink(disk_, linked);
  // An empty link means nothing is planted, since the mount point is itself the link. The dangling
  // case has its own target: writing through it would create created.txt, while the first two
  // would overwrite KEEP.
  const struct {
    const char* name;
    std::string drive, link, target;
  } cases[] = {
      {"CONFIG.INI a link", disk_, disk_ + "/CONFIG.INI", outside},
      {"clock.txt a link", disk_, disk_ + "/clock.txt", outside},
      {"CONFIG.INI a dangling link", disk_, disk_ + "/CONFIG.INI", dir_ + "/created.txt"},
      {"mount point a link", linked, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file("outside.txt", "KEEP");
    if (!c.link.empty()) fs::create_symlink(c.target, c.link);
    // The drive under test becomes the only listed one, so the refusal cannot come from its being
    // unlisted.
    g_listed_mounts = {c.drive};
    EXPECT_EQ(run_cmd("5&drive=" + c.drive), error_with("Выбранный диск не подключён"));
    EXPECT_EQ(slurp(outside), "KEEP");
    EXPECT_FALSE(fs::exists(dir_ + "/created.txt"));
    if (!c.link.empty()) {
      EXPECT_TRUE(fs::is_symlink(c.link));
      fs::remove(c.link);
    }
    EXPECT_TRUE(fs::is_empty(disk_)) << "no clock.txt either";
  }
}

TEST_F(CfgCommands, ExportFailureIsReported) {
  fs::create_directories(disk_ + "/CONFIG.INI/keep");  // a directory cannot be replaced
  CapturedOut cap;
  EXPECT_EQ(run_cmd("5&drive=" + disk_), json_error);
  const std::string printed = cap.take();
  EXPECT_NE(printed.find("error write file " + disk_ + "/CONFIG.INI\n"), std::string::npos)
      << printed;
}

TEST_F(CfgCommands, DownloadsAreFilesOnly) {
  for (const char* cmd : {"84", "92"}) {
    SCOPED_TRACE(cmd);
    std::string text;
    if (std::string(cmd) == "84")
      parser().dev_log_to_file(text);
    else
      parser().dev_events_to_file(text);
    std::ostringstream expected;
    set_response_events_file(expected, text, "my log.txt");
    EXPECT_EQ(run_cmd_raw(std::string(cmd) + "&name=my log.txt"), expected.str());
  }
}

// A package body as the encrypting side makes it: text, its CRC16 high byte first, enciphered
// under the password repeated to 32 bytes.
std::vector<uint8_t> make_package(const std::string& text, const std::string& pass) {
  std::vector<uint8_t> buf(text.begin(), text.end());
  // The checksum covers the text alone, and crc & 0xFF is appended first: a result of 0x1234 adds
  // 34 and then 12.
  const uint16_t crc = CryptoKey::CRC16(buf.data(), static_cast<int32_t>(buf.size()));
  buf.push_back(static_cast<uint8_t>(crc & 0xFF));
  buf.push_back(static_cast<uint8_t>(crc >> 8));
  const auto n = static_cast<uint16_t>(buf.size());
  // EncryptGOST works in place and returns the enciphered length, so the buffer gets nine spare
  // bytes first and is cut to that length afterwards. n is taken before the growth and leaves them
  // out.
  buf.resize(n + 9);
  uint8_t key[32];
  // The password wraps round: "pw12" goes into the key 32 / 4 = 8 times. It must not be empty,
  // because i % 0 is undefined.
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(pass[i % pass.size()]);
  buf.resize(EncryptGOST(buf.data(), n, key));
  return buf;
}

TEST_F(CfgCommands, PasswordWhileStatus11OpensThePackage) {
  {
    MutexLock lock(http_mutex);
    parser().cry_file_content = make_package("[main]\r\n", "pw12");
  }
  parser().set_status(Status::package_password);
  queue.pass_polls = 5;

  EXPECT_EQ(run_cmd("12&pass=wrong"), json_error);
  EXPECT_EQ(parser().status(), Status::package_password);
  {
    MutexLock lock(http_mutex);
    EXPECT_FALSE(parser().cry_file_content.empty());  // kept for another try
  }

  // The password ends at the next "&", so "continue" is not part of it.
  EXPECT_EQ(run_cmd("12&pass=pw12&continue"), json_ok);
  EXPECT_EQ(parser().status(), Status::loaded_offline);
  EXPECT_EQ(queue.pass_polls, 5u);  // the handshake is not involved
  EXPECT_FALSE(queue.pass_queued);
  EXPECT_TRUE(drain_queue().empty());
  MutexLock lock(http_mutex);
  parser().cry_file_content.clear();
}

// A write keeps its settings pending until the panel acknowledges them, so a second write
// command meanwhile would send them twice: it is refused. The read-back goes only when asked
// for, and its course is answered by a query of its own.
TEST_F(CfgCommands, WriteCommandAndItsState) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(attach_dev(slave));
  EXPECT_EQ(body_of(get("/tuning/device?id=-1&writestate")),
            "{\"result\":{\"outcome\":\"\",\"record\":\"\",\"reason\":\"\",\"settings\":[]}}");
  for (const char* verify : {"", "&verify=1", "&verify=0"}) {
    SCOPED_TRACE(verify);
    {
      // Set anew for each round, with ua2 ahead of sr1. The message and the state answer both list
      // sr1 first, so the order given here does not matter.
      MutexLock lock(http_mutex);
      parser().cfg_writes = {{"ua2", "5"}, {"sr1", "\xCF"}};
    }
    EXPECT_EQ(run_cmd(std::string("31") + verify), json_ok);
    EXPECT_EQ(parser().status(), Status::writing_cfg);
    EXPECT_EQ(run_cmd("31"), error_with("Запись в прибор уже идёт"));
    EXPECT_EQ(run_cmd("32"), error_with("Запись в прибор уже идёт")) << "a read would drop them";
    // The queue is the same in all three rounds, so the verify choice sends nothing yet, and the
    // two refused commands added nothing.
    EXPECT_EQ(drain_queue(),
              (std::vector<std::string>{"~0019Fsr1-\xCF\r\nua2-5\r\n\x7F", "~0007FEC\x7F"}));
    EXPECT_EQ(
        body_of(get("/tuning/device?id=-1&writestate")),
        "{\"result\":{\"outcome\":\"under way\",\"record\":\"\",\"reason\":\"\",\"settings\":["
        "{\"key\":\"sr1\",\"state\":\"pending\"},{\"key\":\"ua2\",\"state\":\"pending\"}]}}");
    MutexLock lock(http_mutex);
    EXPECT_EQ(parser().cfg_write.verify, std::string(verify) != "&verify=0");
    // Ending the write by hand is what lets command 31 be accepted in the next round.
    parser().cfg_write.interrupted("test");
  }
  close_dev();
  close(master);
}

}  // namespace
