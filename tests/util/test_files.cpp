/*
 * Runs the file helpers against a real filesystem. The fixture gives each test its own fresh
 * directory, where path() places names and which TearDown removes with its contents. The last test
 * needs no files and cuts values out of a string.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
