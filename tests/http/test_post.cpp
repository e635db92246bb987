/*
 * Hands made-up POST requests to carry_out_post and checks what it leaves behind: printed notices,
 * the parser's status, the kept package, packets queued for the panel, and files on a listed disk.
 * The fixture tests send their requests through post(), so a notice is read from its return value
 * and the rest from shared globals. Uploads without a drive parameter are looked for in the queue,
 * those with one on the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "http/http_post.h"
#include "query_fixture.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
// Ends at "cmd=" so that a test appends the number and then its parameters, as in C +
// "73&drive=...".
const std::string C = "/tuning/device?id=-1&cmd=";

// The capture has to exist before the call, or the notices would be missed.
std::string post(const std::string& path, const std::string& content) {
  parsing_result r;
  r.path = path;
  r.content = content;
  CapturedOut cap;
  carry_out_post(r);
  return cap.take();
}

// Both lead bytes are dropped; after 0xC3 the next byte gains 0x40, so C3 A9 gives E9, while after
// 0xC2 it stays as it is. Lead bytes with nothing after them yield no output.
TEST(StrToBin, DecodesTwoByteForms) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"A\xC2\xA9\xC3\xA9", "A\xA9\xE9"},
      {"\xC3\xC2\x80", "\xC0"},  // the mark survives a 0xC2
      {"plain\r\n", "plain\r\n"},
      {"\xC2\xC3", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {'x'};  // appends
    str_to_bin(c.in, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "x" + c.out) << c.in;
  }
}

// The encrypted package the record keeps.
std::vector<uint8_t> package() {
  // The returned copy is made before the lock is released, so callers may inspect it without
  // holding http_mutex.
  MutexLock lock(http_mutex);
  return parser().cry_file_content;
}

class Post : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // The space in the name lets a test show that %20 in a drive parameter is decoded.
    disk_ = listed_disk("usb stick");
  }
  std::string disk_;
};

TEST_F(Post, UnknownQueriesOnlyNotice) {
  for (const std::string& path :
       {std::string("/tuning/device?id=-1&configset"), std::string("/tuning/device?id=-1&x")}) {
    EXPECT_NE(post(path, "").find("POST UNKNOWN QUERY: " + path + "\n"), std::string::npos);
  }
  // Written with no trace switch: a password in the target stays out of it.
  EXPECT_NE(post("/tuning/device?id=-1&x&pass=Secret42", "")
                .find("POST UNKNOWN QUERY: /tuning/device?id=-1&x&pass=\n"),
            std::string::npos);
  EXPECT_EQ(parser().status(), Status::no_link);
}

TEST_F(Post, EncryptedPackageNeedsWholeBlocks) {
  // The first line and the 22 bytes after it are not part of the kept package.
  const std::string header = "conf.cry\r\n" + std::string(22, 'h');
  // 15 plain bytes and one two-byte form: 16 bytes once decoded.
  const std::string body16 = std::string(15, 'b') + "\xC3\xBF";
  post(C + "4&name=conf.cry", header + body16);
  EXPECT_EQ(parser().status(), Status::package_password);
  ASSERT_EQ(package().size(), 16u);
  EXPECT_EQ(package().back(), 0xFF);

  // Moves the status off package_password, so a refused upload that set it again would show.
  parser().set_status(Status::idle);
  // In turn: 17 decoded bytes instead of 16, no line end, and one byte fewer than the 22 after the
  // line.
  for (const std::string& bad : {header + body16 + "b", std::string("no line end at all"),
                                 "x.cry\n" + std::string(21, 'h')}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(post(C + "6&f=x.cry", bad).find("Wrong format CRY-file\n"), std::string::npos);
    EXPECT_EQ(parser().status(), Status::idle);
    EXPECT_EQ(package().size(), 16u);
  }
}

TEST_F(Post, PlainConfigurationUpload) {
  post(C + "4", "");  // empty body: nothing happens
  EXPECT_EQ(parser().status(), Status::no_link);
  post(C + "4&name=CONFIG.INI", "[main]\r\n");
  EXPECT_EQ(parser().status(), Status::loaded_offline);
  EXPECT_TRUE(package().empty());
}

TEST_F(Post, FirmwareGoesToThePanelUndecoded) {
  post(C + "71", "");
  EXPECT_TRUE(bbqueue.is_empty());
  post(C + "73", std::string(300, '\xC3'));  // would vanish if decoded
  EXPECT_EQ(bbqueue.size(), 3u);
  EXPECT_EQ(parser().upd_total, 1);
  uint64_t n = 0;
  std::vector<uint8_t> first = bbqueue.get(n);
  // Stops the test here if the packet is too short for the index below.
  ASSERT_GT(n, 7u);
  EXPECT_EQ(first[6], 0x83);
}

TEST_F(Post, FilesOntoListedDisk) {
  const std::string raw = "\xC3\xA9 raw";
  // Command 71 writes under a fixed name, while 73 takes its name from the file parameter. The C3
  // A9 pair must arrive as two bytes.
  post(C + "71&drive=" + dir_ + "/usb%20stick", raw);
  EXPECT_EQ(slurp(disk_ + "/V_FIRM.bin"), raw);
  post(C + "73&drive=" + dir_ + "/usb%20stick&file=new%20name.bin", raw);
  EXPECT_EQ(slurp(disk_ + "/new name.bin"), raw);
  EXPECT_TRUE(bbqueue.is_empty());
}

TEST_F(Post, UploadsNeverFollowALinkOnTheDisk) {
  const std::string outside = dir_ + "/outside.bin";
  const std::string linked = dir_ + "/linked";
  fs::create_directory_symlink(disk_, linked);
  // The links point at an existing file, then at one that does not exist yet, which a write
  // through the link would create; in the last row the drive itself is the link.
  const struct {
    std::string tail, drive, link, target;
  } cases[] = {
      {"71&drive=" + disk_, disk_, disk_ + "/V_FIRM.bin", outside},
      {"73&drive=" + disk_ + "&file=fw.bin", disk_, disk_ + "/fw.bin", outside},
      {"73&drive=" + disk_ + "&file=fw.bin", disk_, disk_ + "/fw.bin", dir_ + "/created.bin"},
      {"73&drive=" + linked + "&file=fw.bin", linked, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    put_file("outside.bin", "KEEP");
    if (!c.link.empty()) fs::create_symlink(c.target, c.link);
    // Lists the drive, so the refusal comes from the link and not from an unknown mount.
    g_listed_mounts = {c.drive};
    EXPECT_NE(
        post(C + c.tail, "FIRMWARE").find("not a USB disk, nothing written: " + c.drive + "\n"),
        std::string::npos);
    EXPECT_EQ(slurp(outside), "KEEP");
    EXPECT_FALSE(fs::exists(dir_ + "/created.bin"));
    // Removes the link only, not its target, so that the disk must be empty again.
    if (!c.link.empty()) fs::remove(c.link);
    EXPECT_TRUE(fs::is_empty(disk_));
  }
}

TEST_F(Post, FileWithoutNameFor73) {
  EXPECT_NE(post(C + "73&drive=" + disk_, "data").find("no &file=\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(disk_));
}

TEST_F(Post, RefusedDiskWrites) {
  const std::string unlisted = dir_ + "/plain";
  // The directory has to exist, or a write could fail merely because it is missing; it is also
  // where the "../plain" names would land.
  fs::create_directories(unlisted);
  // A listed drive must match exactly, so a trailing slash is refused. %2F and %2e are the encoded
  // forms of "/" and ".", and the last row puts file ahead of drive.
  const std::string refused[] = {
      "71&drive=" + unlisted,
      "73&drive=" + unlisted + "&file=a.bin",
      "73&drive=" + disk_ + "/&file=a.bin",
      "73&drive=" + disk_ + "&file=../plain/a.bin",
      "73&drive=" + disk_ + "&file=..%2Fplain%2Fa.bin",
      "73&drive=" + disk_ + "&file=..",
      "73&drive=" + disk_ + "&file=%2e",
      "73&drive=" + disk_ + "&file=",
      "73&drive=" + disk_ + "&file=a%00b",
      "73&file=a.bin&drive=" + disk_,
  };
  for (const std::string& tail : refused) {
    SCOPED_TRACE(tail);
    EXPECT_NE(post(C + tail, "data"), "");  // a notice says why
  }
  EXPECT_TRUE(fs::is_empty(unlisted));
  EXPECT_TRUE(fs::is_empty(disk_));
}

}  // namespace
