// The port list: made in the process from a directory scan, with the shell lister's result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/dev_parser.h"
#include "link/port_list.h"

using namespace quorvane;

namespace fs = std::filesystem;

namespace {

// A scratch directory standing in for /dev, with a stand-in "ls" first on PATH that leaves a
// mark if anything starts it, and the scratch directory as the working directory.
class PortList : public ::testing::Test {
 protected:
  fs::path root, dev, bin, cwd;
  std::string saved_path;
  fs::path saved_cwd;

  void SetUp() override {
    char tmpl[] = "/tmp/quorvane_ports_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    dev = root / "dev";
    bin = root / "bin";
    cwd = root / "cwd";
    for (const fs::path& d : {dev, bin, cwd}) fs::create_directory(d);
    const fs::path ls = bin / "ls";
    FILE* f = std::fopen(ls.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\ntouch %s/started\n", root.c_str());
    std::fclose(f);
    ASSERT_EQ(chmod(ls.c_str(), 0755), 0);
    const char* old = std::getenv("PATH");
    saved_path = old != nullptr ? old : "";
    saved_cwd = fs::current_path();
    port_list_dir = dev.c_str();
    fs::current_path(cwd);
  }
  void TearDown() override {
    fs::current_path(saved_cwd);
    setenv("PATH", saved_path.c_str(), 1);
    port_list_dir = "/dev";
    fs::remove_all(root);
  }
  void touch(const std::string& name) { std::fclose(std::fopen((dev / name).c_str(), "w")); }

  // The stand-in "ls" goes first on PATH only while the program's own listing runs.
  std::string listing() {
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    StatusDevice s;
    s.com = "\"stale\"";
    s.get_ports();
    setenv("PATH", saved_path.c_str(), 1);
    return s.com;
  }
  // What the shell command prints for the scratch directory, in the format of the list.
  std::string shell_listing() {
    const std::string cmd =
        "LC_ALL=C ls " + dev.string() + "/*USB* " + dev.string() + "/*ACM* 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out, line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
      if (c != '\n') {
        line += char(c);
        continue;
      }
      if (!line.empty()) out += (out.empty() ? "\"" : ",\"") + line + "\"";
      line.clear();
    }
    pclose(p);
    return out;
  }
  bool started() const { return fs::exists(root / "started"); }
};

}  // namespace

TEST_F(PortList, SameResultAsTheShellListerWithoutAProcess) {
  for (const char* name : {"ttyUSB10", "ttyACM0", "ttyUSB2", "ttyUSB0", "xACMyUSB", "ACM", "usb0",
                           "ttyS0", "serialUSB-by-id", ".USB-hidden"})
    touch(name);
  fs::create_symlink("/nonexistent", dev / "ttyACM9");  // a dangling link is still listed
  const std::string want = shell_listing();
  ASSERT_NE(want, "");
  EXPECT_EQ(listing(), want);
  EXPECT_FALSE(started()) << "the listing started a process";
  EXPECT_FALSE(fs::exists(cwd / "error.log"));
}

TEST_F(PortList, NoMatchGivesAnEmptyListAndNoErrorLog) {
  touch("ttyS0");
  EXPECT_EQ(listing(), "");
  EXPECT_EQ(shell_listing(), "");
  EXPECT_FALSE(started());
  EXPECT_FALSE(fs::exists(cwd / "error.log"));
}

TEST_F(PortList, DirectoriesAreNoPorts) {
  touch("ttyUSB0");
  fs::create_directory(dev / "USBdir");
  EXPECT_EQ(listing(), "\"" + (dev / "ttyUSB0").string() + "\"");
}

TEST_F(PortList, ConstructingTheRecordListsNothingAndStartsNothing) {
  touch("ttyUSB0");
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  DevParser p;
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(p.device_status.com, "");
  EXPECT_FALSE(started());
  EXPECT_FALSE(fs::exists(cwd / "error.log"));
}

// An unchanged directory gives the last list without a scan; a node added or removed shows at
// the next listing.
TEST_F(PortList, NodesAddedOrRemovedShowAtTheNextListing) {
  touch("ttyUSB0");
  const auto age = [&] {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};  // long before the scan
    ASSERT_EQ(utimensat(AT_FDCWD, dev.c_str(), old, 0), 0);
  };
  age();
  const std::string one = "\"" + (dev / "ttyUSB0").string() + "\"";
  EXPECT_EQ(listing(), one);
  EXPECT_EQ(listing(), one);
  touch("ttyACM3");
  EXPECT_EQ(listing(), "\"" + (dev / "ttyACM3").string() + "\"," + one);
  age();
  EXPECT_EQ(listing(), "\"" + (dev / "ttyACM3").string() + "\"," + one);
  fs::remove(dev / "ttyACM3");
  EXPECT_EQ(listing(), one);
}
