#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/captured_out.h"
#include "util/utils.h"

using namespace quorvane;

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/quorvane_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(Files, ReadAppendsEveryByteAndEmptyFileCountsAsMissing) {
  const std::string bin("\0\x01\x7f\x80\xff\r\n", 7);
  ASSERT_TRUE(write_file(path("bin").c_str(), bin));
  std::string text = "head:";
  EXPECT_TRUE(read_file(path("bin").c_str(), text));
  EXPECT_EQ(text, "head:" + bin);
  EXPECT_TRUE(file_exists(path("bin").c_str()));

  ASSERT_TRUE(write_file(path("empty").c_str(), ""));
  EXPECT_TRUE(file_exists(path("empty").c_str()));
  text = "keep";
  EXPECT_FALSE(read_file(path("empty").c_str(), text));
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(read_file(path("absent").c_str(), text));
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(file_exists(path("absent").c_str()));
}

// Opened but unreadable (as /proc/PID/stat of a process that ends meanwhile): missing, no throw.
TEST_F(Files, AReadFailingAfterTheOpenCountsAsMissing) {
  std::string text = "keep";
  // On Linux a directory can be opened for reading, but reading bytes from it fails.
  EXPECT_FALSE(read_file(dir.c_str(), text));
  EXPECT_EQ(text, "keep");
}

TEST_F(Files, WriteTruncatesAndFailsInMissingDirectory) {
  // Longer than its successor, so old bytes would show if the file were not truncated.
  ASSERT_TRUE(write_file(path("f").c_str(), "a much longer old content"));
  ASSERT_TRUE(write_file(path("f").c_str(), "new"));
  std::string text;
  ASSERT_TRUE(read_file(path("f").c_str(), text));
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(write_file(path("no/such/dir").c_str(), "x"));
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_FALSE(write_file("/dev/full", "x"));  // opened, but the bytes never land
}

// The bridge may run as root in a folder that others can fill with links.
TEST_F(Files, ReadBelowAFolderNeverLeavesIt) {
  ASSERT_TRUE(write_file(path("outside.css").c_str(), "SECRET"));
  fs::create_directories(dir / "js/sub");
  ASSERT_TRUE(write_file(path("js/app.css").c_str(), "app"));
  ASSERT_TRUE(write_file(path("js/sub/deep.css").c_str(), "deep"));
  ASSERT_TRUE(write_file(path("js/empty.css").c_str(), ""));
  fs::create_symlink(dir / "outside.css", dir / "js/abs.css");
  fs::create_symlink("../outside.css", dir / "js/up.css");
  fs::create_symlink("app.css", dir / "js/inside.css");  // a link is never followed, even inside
  fs::create_directory_symlink(dir, dir / "js/loop");
  fs::create_directory_symlink(dir / "js", dir / "jslink");
  ASSERT_EQ(mkfifo(path("js/pipe.css").c_str(), 0644), 0);  // would block a plain open
  const struct {
    const char* folder;
    const char* name;
    const char* text;  // nullptr: counts as missing
  } cases[] = {
      {"js", "/app.css", "app"},
      {"js", "app.css", "app"},
      {"js", "//sub/./deep.css", "deep"},
      {"js", "/abs.css", nullptr},
      {"js", "/up.css", nullptr},
      {"js", "/inside.css", nullptr},
      {"js", "/loop/outside.css", nullptr},
      {"js", "/sub/../app.css", nullptr},
      {"js", "/../outside.css", nullptr},
      {"js", "/empty.css", nullptr},
      {"js", "/pipe.css", nullptr},
      {"js", "/sub", nullptr},
      {"js", "/", nullptr},
      {"js", "/nothing.css", nullptr},
      {"jslink", "/app.css", nullptr},  // the folder itself a link
      {"outside.css", "x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.name);
    std::string text = "head:";
    EXPECT_EQ(read_file_below(path(c.folder), c.name, text), c.text != nullptr);
    EXPECT_EQ(text, std::string("head:") + (c.text ? c.text : ""));
  }
}

TEST_F(Files, LogFileOnlyAsAPlainFileOfItsOwn) {
  ASSERT_TRUE(write_file(path("root.txt").c_str(), "ROOT-ONLY"));
  ASSERT_TRUE(write_file(path("old.log").c_str(), "old lines"));
  fs::create_symlink(dir / "root.txt", dir / "link.log");
  fs::create_symlink(dir / "created.txt", dir / "dangling.log");
  fs::create_hard_link(dir / "root.txt", dir / "second.log");
  fs::create_directory(dir / "dir.log");
  ASSERT_EQ(mkfifo(path("pipe.log").c_str(), 0644), 0);
  const struct {
    const char* name;
    bool taken;
  } cases[] = {{"new.log", true},       {"old.log", true},     {"link.log", false},
               {"dangling.log", false}, {"second.log", false}, {"dir.log", false},
               {"pipe.log", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOut cap;
    const int fd = open_log_file(path(c.name).c_str());
    EXPECT_EQ(fd >= 0, c.taken);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "new", 3), 3);
      close(fd);
      std::string text;
      EXPECT_TRUE(read_file(path(c.name).c_str(), text));
      EXPECT_EQ(text, "new");
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_NE(cap.text().find(path(c.name) + " is not a plain file of its own: left untouched\n"),
                std::string::npos)
          << cap.text();
    }
  }
  std::string text;
  EXPECT_TRUE(read_file(path("root.txt").c_str(), text));
  EXPECT_EQ(text, "ROOT-ONLY");
  EXPECT_FALSE(fs::exists(dir / "created.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "dir.log"));
}

TEST(GetParameter, ValueBetweenKeyAndEnd) {
  const std::string line = "NAME=\"sdb1\" LABEL=\"My Disk\" MOUNTPOINT=\"\"";
  EXPECT_EQ(get_parameter(line, "LABEL=\"", "\""), "My Disk");
  EXPECT_EQ(get_parameter(line, "NAME=\"", "\""), "sdb1");
  EXPECT_EQ(get_parameter(line, "MOUNTPOINT=\"", "\""), "");
  // An absent key gives the same empty result as an empty value, so callers cannot tell them
  // apart.
  EXPECT_EQ(get_parameter(line, "TRAN=\"", "\""), "");
  // With no end marker after the key, the value runs to the end of the string.
  EXPECT_EQ(get_parameter("key=value tail", "key=", "\""), "value tail");
}
