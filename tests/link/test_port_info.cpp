// Adapter names from a fake sysfs tree laid out as the kernel lays out USB serial adapters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "link/port_info.h"

using namespace quorvane;

namespace fs = std::filesystem;

namespace {

class PortInfo : public ::testing::Test {
 protected:
  // The lookup reads its tree through the process-wide sysfs root, so the tree has to be finished
  // before the last step points the root at it.
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/quorvane_sysfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "sys";
    // ttyUSB: the tty below the interface, below the USB device.
    usb_device("devices/pci0000:00/usb1/1-2", "FTDI", "FT232R USB UART", "A9XK3L\n", "0403",
               "6001");
    tty("ttyUSB0", "devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0");
    // ttyACM: the interface is the tty's device; a device with no serial number.
    usb_device("devices/pci0000:00/usb1/1-3", "", "Panel CDC", "", "1fc9", "0083");
    // usb_device writes a serial file even for an empty text. Removing it tests a missing
    // attribute, which is another case than an empty one.
    fs::remove(root_ / "devices/pci0000:00/usb1/1-3/serial");
    // This link ends one level below the USB device, while that of ttyUSB0 ends two levels below,
    // so a lookup that climbs a fixed number of levels fails for one of them.
    tty("ttyACM0", "devices/pci0000:00/usb1/1-3/1-3:1.0");
    // A built-in UART: no USB device anywhere above it.
    tty("ttyS0", "devices/platform/serial8250/ttyS0");
    fs::create_directories(dir_ / "dev");
    write(dir_ / "dev/ttyUSB0", "");
    // There is no class/tty/panel, so the adapter can be found through the name of the link's
    // target, ttyUSB0, but not through "panel".
    fs::create_symlink(dir_ / "dev/ttyUSB0", dir_ / "dev/panel");
    set_sysfs_root(root_.string());
  }
  void TearDown() override {
    // An empty root ends the override; otherwise later tests would look in a deleted tree.
    set_sysfs_root("");
    fs::remove_all(dir_);
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void usb_device(const std::string& at, const std::string& vendor, const std::string& product,
                  const std::string& serial, const std::string& vid, const std::string& pid) {
    const fs::path d = root_ / at;
    write(d / "manufacturer", vendor + "\n");
    write(d / "product", product + "\n");
    // The caller supplies the newline here, unlike for the other attributes, so the file can also
    // be left empty.
    write(d / "serial", serial);
    write(d / "idVendor", vid + "\n");
    write(d / "idProduct", pid + "\n");
  }
  // /class/tty/<name>/device is a relative link into devices/, as in the real tree.
  void tty(const std::string& name, const std::string& device) {
    fs::create_directories(root_ / device);
    const fs::path cls = root_ / "class/tty" / name;
    fs::create_directories(cls);
    // The link lies in class/tty/<name>, so three steps up (name, tty, class) lead to the root,
    // where devices/ starts.
    fs::create_symlink(fs::path("../../..") / device, cls / "device");
  }

  fs::path dir_, root_;
};

TEST_F(PortInfo, NamesAndIdsOfEachKindOfPort) {
  struct Case {
    std::string path, vendor, product, serial, vid, pid;
  };
  const std::string dev = (dir_ / "dev").string();
  const Case cases[] = {
      {"/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A9XK3L", "0403", "6001"},
      {"/dev/ttyACM0", "", "Panel CDC", "", "1fc9", "0083"},
      {"/dev/ttyS0", "", "", "", "", ""},
      {"/dev/pts/7", "", "", "", "", ""},  // a pseudo-terminal has no entry at all
      {dev + "/panel", "FTDI", "FT232R USB UART", "A9XK3L", "0403", "6001"},  // through its link
      {"/dev/..", "", "", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PortIdentity id = identify_port(c.path);
    EXPECT_EQ(id.path, c.path);
    EXPECT_EQ(id.vendor, c.vendor);
    EXPECT_EQ(id.product, c.product);
    EXPECT_EQ(id.serial, c.serial);
    EXPECT_EQ(id.vid, c.vid);
    EXPECT_EQ(id.pid, c.pid);
  }
}

TEST_F(PortInfo, JsonListsEveryPortInOrderAndEscapes) {
  // Replaces the product that SetUp wrote. The newline at its end must not reach the JSON, while
  // the quote and the backslash each gain a backslash.
  write(root_ / "devices/pci0000:00/usb1/1-2/product", "Quote \" and \\ back\n");
  EXPECT_EQ(
      ports_to_json({"/dev/ttyUSB0", "/dev/pts/3"}),
      "{\"result\":{\"ports\":["
      "{\"path\":\"/dev/ttyUSB0\",\"vendor\":\"FTDI\",\"product\":\"Quote \\\" and \\\\ back\","
      "\"serial\":\"A9XK3L\",\"vid\":\"0403\",\"pid\":\"6001\"},"
      "{\"path\":\"/dev/pts/3\",\"vendor\":\"\",\"product\":\"\",\"serial\":\"\",\"vid\":\"\","
      "\"pid\":\"\"}]}}");
  EXPECT_EQ(ports_to_json({}), "{\"result\":{\"ports\":[]}}");
}

// Whatever bytes an adapter keeps in its name, the answer stays UTF-8 that a JSON reader takes.
TEST_F(PortInfo, BytesThatAreNoCharacterBecomeReplacementCharacters) {
  write(root_ / "devices/pci0000:00/usb1/1-2/product", "UART\xff\xfe \xd0\x9f\n");
  const std::string doc = ports_to_json({"/dev/ttyUSB0"});
  EXPECT_NE(doc.find("\"product\":\"UART\xEF\xBF\xBD\xEF\xBF\xBD \xd0\x9f\""), std::string::npos)
      << doc;
}

TEST(PortPaths, QuotedListBackToPaths) {
  EXPECT_EQ(port_paths(""), std::vector<std::string>{});
  EXPECT_EQ(port_paths("\"/dev/ttyUSB0\",\"/dev/ttyACM1\""),
            (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM1"}));
  // An escaped quote belongs to the path and does not end it.
  EXPECT_EQ(port_paths("\"/dev/odd \\\" name\""), std::vector<std::string>{"/dev/odd \" name"});
  // A path whose closing quote is missing is dropped, not returned in part.
  EXPECT_EQ(port_paths("\"/dev/cut"), std::vector<std::string>{});
}

TEST_F(PortInfo, RootComesFromTheEnvironmentUnlessSet) {
  set_sysfs_root("");
  // A value inherited from the caller's environment would hide the built-in default.
  unsetenv("QUORVANE_SYSFS_ROOT");
  EXPECT_EQ(sysfs_root(), "/sys");
  setenv("QUORVANE_SYSFS_ROOT", root_.c_str(), 1);
  EXPECT_EQ(sysfs_root(), root_.string());
  EXPECT_EQ(identify_port("/dev/ttyUSB0").serial, "A9XK3L");
  // The environment outlives the test, and TearDown does not restore it.
  unsetenv("QUORVANE_SYSFS_ROOT");
}

}  // namespace
