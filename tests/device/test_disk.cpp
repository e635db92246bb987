#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "device/disk_list.h"
#include "util/captured_out.h"

using namespace quorvane;

namespace {

// Lines as the block device lister prints them with -n -p -P.
std::string disks(const std::vector<std::string>& lines) {
  std::vector<dev_record> records;
  for (const auto& line : lines) records.emplace_back().get(line);
  return disks_to_json(records);
}

std::string line(const char* name, const char* label, const char* tran, const char* type,
                 const char* mount) {
  return std::string("NAME=\"") + name + "\" LABEL=\"" + label + "\" TRAN=\"" + tran +
         "\" TYPE=\"" + type + "\" MOUNTPOINT=\"" + mount + "\"";
}

// The blank after the bracket belongs to the format and is there before a first entry too.
const std::string kEmpty = "{\"result\":{\"disks\":[ ]}}";

}  // namespace

TEST(DiskListing, RecordFieldsFromALine) {
  dev_record r;
  r.get(line("/dev/sdb1", "My\\x20Disk", "", "part", "/media/u/My\\x20Disk"));
  // The record keeps the escapes as they were printed; they are decoded only when the JSON is
  // made.
  EXPECT_EQ(r.name, "/dev/sdb1");
  EXPECT_EQ(r.label, "My\\x20Disk");
  EXPECT_EQ(r.tran, "");
  EXPECT_EQ(r.type, "part");
  EXPECT_EQ(r.mountpoint, "/media/u/My\\x20Disk");
  // Reading a second line into the same record empties the fields that line does not name, so
  // nothing of /dev/sdb1 remains.
  r.get("NAME=\"/dev/sda\" TYPE=\"disk\"");
  EXPECT_EQ(r.name, "/dev/sda");
  EXPECT_EQ(r.label + r.tran + r.mountpoint, "");
}

TEST(DiskListing, OnlyMountedFirstPartitionsOfUsbDisks) {
  EXPECT_EQ(disks({}), kEmpty);
  EXPECT_EQ(
      disks({line("/dev/sda", "", "sata", "disk", ""), line("/dev/sda1", "root", "", "part", "/"),
             line("/dev/nvme0n1", "", "nvme", "disk", ""),
             line("/dev/nvme0n11", "x", "", "part", "/x")}),
      kEmpty);
  // sdb1 is the first partition but is not mounted, and the mounted sdb2 does not take its place.
  EXPECT_EQ(disks({line("/dev/sdb", "", "usb", "disk", ""), line("/dev/sdb1", "A", "", "part", ""),
                   line("/dev/sdb2", "B", "", "part", "/media/b")}),
            kEmpty);
  // Entries follow the order of the disk lines, so sdb comes before sdc although sdc1 is the very
  // first line. sda1 is mounted but its disk is on sata.
  EXPECT_EQ(
      disks(
          {line("/dev/sdc1", "C", "", "part", "/media/c"), line("/dev/sdb", "", "usb", "disk", ""),
           line("/dev/sdb1", "B", "", "part", "/media/b"), line("/dev/sda", "", "sata", "disk", ""),
           line("/dev/sda1", "A", "", "part", "/media/a"),
           line("/dev/sdc", "", "usb", "disk", "")}),
      "{\"result\":{\"disks\":[ {\"name\":\"/media/b\",\"label\":\"B\"},"
      "{\"name\":\"/media/c\",\"label\":\"C\"}]}}");
}

// Each escape goes through two steps: \x22 becomes a quote and then gets a backslash for JSON, and
// \x5c becomes a backslash and is then doubled.
TEST(DiskListing, EscapesAreDecodedAndReEscapedForJson) {
  EXPECT_EQ(disks({line("/dev/sdb", "", "usb", "disk", ""),
                   line("/dev/sdb1", "My\\x20Disk\\x22", "", "part", "/media/a\\x5cb")}),
            "{\"result\":{\"disks\":[ {\"name\":\"/media/a\\\\b\",\"label\":\"My Disk\\\"\"}]}}");
}

TEST(DiskListing, QueryAnswersADocumentOnAnyMachine) {
  // The old text has to be replaced, not added to, or the answer would not start with the
  // document.
  std::string text = "left over";
  DevParser().getdisk_to_json(text);
  EXPECT_EQ(text.rfind("{\"result\":{\"disks\":[ ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "]}}");
}

TEST(DiskListing, AnswerIsValidUtf8WhateverTheListerReports) {
  CapturedOut cap;
  // In the second label d0 90 alone would be valid UTF-8, but the stray c0 makes all three bytes
  // Windows-1251 letters. The third disk has a good label and is dropped for its mount point
  // alone.
  const std::string doc = disks({line("/dev/sdb", "", "usb", "disk", ""),
                                 line("/dev/sdb1", "\\xc0\\xe1", "", "part", "/media/old"),
                                 line("/dev/sdc", "", "usb", "disk", ""),
                                 line("/dev/sdc1", "\\xd0\\x90\\xc0", "", "part", "/media/mixed"),
                                 line("/dev/sdd", "", "usb", "disk", ""),
                                 line("/dev/sdd1", "\\xd0\\x90", "", "part", "/media/\\xc0\\xe1"),
                                 line("/dev/sde", "", "usb", "disk", ""),
                                 line("/dev/sde1", "\\xd0\\x90", "", "part", "/media/\\xd0\\x90")});
  const std::string printed = cap.take();
  // A label that is not UTF-8 is read as Windows-1251, as a whole.
  EXPECT_EQ(doc,
            "{\"result\":{\"disks\":[ {\"name\":\"/media/old\",\"label\":\"Аб\"},"
            "{\"name\":\"/media/mixed\",\"label\":\"РђА\"},"
            "{\"name\":\"/media/А\",\"label\":\"А\"}]}}");
  // A mount point that is not could not be named back for an export: left out, with a notice.
  EXPECT_NE(
      printed.find("disk listing: mount point not valid UTF-8, left out: /media/\\xc0\\xe1\n"),
      std::string::npos)
      << printed;
}
