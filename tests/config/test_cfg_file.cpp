#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "cfg_test_util.h"
#include "config/cfg_keys.h"
#include "device/dev_parser.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

void put(DevParser& p, const std::string& key, const std::string& value) {
  p.cfg_map[sort_fit(key)] = {key, value};
}

using Store = std::map<std::string, std::string>;

// Runs a test inside an empty working directory with a "devs" folder.
class InWorkDir : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/cfgfileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ / "devs");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The process leaves the folder before it is removed; otherwise later tests would start in a
    // working directory that no longer exists.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

}  // namespace

TEST(CfgToFile, EmptyStore) {
  DevParser p;
  std::string out;
  p.cfg_to_file(out, false);
  EXPECT_EQ(out, "Vantrel-Conf.Korvid5.alt.core\r\nfe\r\n");
  // The same string is passed again on purpose: the exact comparison shows that the export
  // replaces old content and does not append to it.
  p.cfg_to_file(out, true);
  EXPECT_EQ(out, "Vantrel-Template.Korvid5.alt.core\r\n");
}

// The expected text fixes the line order: bc, ks2, ks1, vc and td come first, the rest follow by
// sort key. Padding puts rl1 before rl10, but a four-digit number still sorts as text, so zone1234
// precedes zone999. The entries vantrel, fe and xxlt1 are not written with their values; the bare
// fe line is part of the frame.
TEST(CfgToFile, ConfigurationFile) {
  DevParser p;
  // The modem version ends up in the header as ` ver.3.15`; the export of an empty store above has
  // no such part.
  p.device_status.modem = "3.15";
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{{"ua1", "!1234.5"},
                                                                                {"sv", "3.15"},
                                                                                {"rl1", "3.10"},
                                                                                {"ec", "1"},
                                                                                {"cs1", "2.7"},
                                                                                {"td", "FZ_100"},
                                                                                {"vc", "84"},
                                                                                {"ks1", "k1"},
                                                                                {"ks2", "k2"},
                                                                                {"bc", "120"},
                                                                                {"vantrel", "x"},
                                                                                {"fe", "y"},
                                                                                {"xxlt1", "5"},
                                                                                {"xxrt1", "6"},
                                                                                {"rl10", ""},
                                                                                {"zone999", "a"},
                                                                                {"zone1234", "b"}})
    put(p, k, v);
  std::string out;
  p.cfg_to_file(out, false);
  EXPECT_EQ(
      out,
      "Vantrel-Conf.Korvid5.alt.core ver.3.15\r\nfe\r\nbc-120\r\nks2-k2\r\nks1-k1\r\nvc-84\r\n"
      "td-FZ_100\r\ncs1-2.7\r\nec-1\r\nrl1-3.10\r\nrl10-\r\nsv-3.15\r\nua1-!1234.5\r\n"
      "xxrt1-6\r\nzone1234-b\r\nzone999-a\r\n");

  DevParser q;  // ks2 alone stands in for ks1
  put(q, "ks2", "k2");
  q.cfg_to_file(out, false);
  EXPECT_EQ(out, "Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nks2-k2\r\nks1-k2\r\n");
}

TEST(CfgToFile, Template) {
  DevParser p;
  const Store before = {{"xxad1", "10.0.1.25"}, {"xxad2", "10.0.1"}, {"xxad3", "10.0"},
                        {"xxad4", "noip"},      {"xxcc1", "12.5"},   {"xxmn1", "7"},
                        {"xxrt1", "6"},         {"xxlt1", "5"},      {"ua1", "1234.1"},
                        {"wa1", "\"A\",1,0"},   {"zn1", "1.2"},      {"ks1", "k"},
                        {"td", "CT_4"},         {"vantrel", "x"},    {"ss1", "\"S\".1"}};
  for (const auto& [k, v] : before) put(p, k, v);
  std::string out;
  p.cfg_to_file(out, true);
  EXPECT_EQ(
      out,
      "Vantrel-Template.Korvid5.alt.core\r\nss1-\"S\".1\r\nxxad1-10.0.0.0\r\nxxad2-10.0.0.0\r\n"
      "xxad3-10.0\r\nxxad4-noip\r\nxxcc1-0.0\r\nxxmn1-0\r\nzn1-1.2\r\n");
  // The blanking must happen in the output alone, never in the store.
  EXPECT_EQ(store_of(p), before);
}

TEST(KeyClasses, Tables) {
  // Two leading characters decide for most keys, so tdx counts like td. Keys in xx need four:
  // xxrt1 is excluded, while xxr and xxad1 are not.
  for (const char* k : {"td", "tdx", "ks1", "!!", "wa12", "xxrt1", "xxds", "ua", "gi5"})
    EXPECT_TRUE(key_is_excluded(k)) << k;
  for (const char* k : {"t", "", "xxr", "zn1", "xxad1", "rl1", "ss1", "xx"})
    EXPECT_FALSE(key_is_excluded(k)) << k;
  for (const char* k : {"!!", "ks1", "ks2", "ks3x"}) EXPECT_TRUE(is_pswd(k)) << k;
  for (const char* k : {"ks", "ks4", "!!!", "ks0"}) EXPECT_FALSE(is_pswd(k)) << k;
  for (const char* k : {"ws", "wk", "wa1", "wsx"}) EXPECT_TRUE(permissible_spaces(k)) << k;
  for (const char* k : {"w", "wb", "ss1"}) EXPECT_FALSE(permissible_spaces(k)) << k;
  for (const char* k : {"xxlt", "xxrt1", "xxpg12", "xxds3"})
    EXPECT_TRUE(key_no_write_to_dev(k)) << k;
  for (const char* k : {"xxl", "xxad1", "lt12", "xlt1"}) EXPECT_FALSE(key_no_write_to_dev(k)) << k;
  // An empty key list matches every key; otherwise the whole key must be equal, so zn does not
  // match zn1.
  EXPECT_TRUE(match_type_dev({}, "any"));
  EXPECT_TRUE(match_type_dev({"a", "zn1"}, "zn1"));
  EXPECT_FALSE(match_type_dev({"a", "zn1"}, "zn"));
  std::vector<std::string> keys;
  // Keys are the lower-cased text before the first dash, the header line included. A line without
  // a dash gives no key, nor does the last one, which has no line end; an empty value does no
  // harm.
  file_to_keys(keys, "Head-er\r\nZN1-1\r\nnodash\nrl1-\r\nlast-unended");
  EXPECT_EQ(keys, (std::vector<std::string>{"head", "zn1", "rl1"}));
}

TEST(FileToCfg, HeaderOnlyEmptiesTheStoreAndAddsDefaults) {
  DevParser p;
  put(p, "zn1", "1");
  // The old entry is made pending as well, to show that an import clears both the store and the
  // writes.
  p.cfg_writes["zn1"] = "1";
  p.file_to_cfg("Vantrel-Conf.Korvid5.alt.core\r\n", false);
  EXPECT_EQ(store_of(p), (Store{{"!!", ""}, {"ks1", ""}, {"ks2", ""}}));
  EXPECT_TRUE(p.cfg_writes.empty());
  EXPECT_EQ(p.cfg_map.count("td"), 0u);

  DevParser e;
  e.file_to_cfg("", false);
  EXPECT_EQ(store_of(e), (Store{{"!!", ""}, {"ks1", ""}, {"ks2", ""}}));
}

TEST(FileToCfg, LinesAndBlanks) {
  DevParser p;
  p.device_status.modem = "old";
  // The explicit length 8 is needed because the zero byte would end a plain literal: `zz-1`, the
  // zero byte, `2`, CR and LF. The digit after `\000` is text, since an octal escape takes at most
  // three digits.
  std::string text = std::string("any header\r\n") +
                     "Ks1-  ab cd  \r\n"
                     "zn1-1 2 \r\n"
                     "ws- a  b \r\n"
                     "wa1-\"Зона 1\",1,0\r\n"
                     "!!- 12 \n"
                     "nodash\r\n"
                     "a-b-c\r\n"
                     "rl1-3\r.10\r\n" +
                     std::string("zz-1\0002\r\n", 8) +
                     "sv-3.15\r\n"
                     "td-CT_4\r\n"
                     "ua9-unended";
  p.file_to_cfg(text, false);
  // Blanks follow the key class: ks1 and !! lose the outer ones, ws and wa1 keep theirs, zn1 loses
  // all. Only the first dash separates, so `a-b-c` is key a with value b-c. Stray CR and zero
  // bytes inside a value vanish, and the line without a dash and the unended one are dropped.
  EXPECT_EQ(store_of(p), (Store{{"ks1", "ab cd"},
                                {"zn1", "12"},
                                {"ws", " a  b "},
                                {"wa1", "\"Зона 1\",1,0"},
                                {"!!", "12"},
                                {"a", "b-c"},
                                {"rl1", "3.10"},
                                {"zz", "12"},
                                {"sv", "3.15"},
                                {"td", "CT_4"},
                                {"ks2", ""}}));
  EXPECT_EQ(p.device_status.modem, "old");  // no " ver." in the header, sv- is an ordinary line
  EXPECT_EQ(p.cfg_writes.size(), 10u);      // defaults are not pending
  EXPECT_EQ(p.cfg_writes.count("ks2"), 0u);
  EXPECT_EQ(p.cfg_writes.at("ks1"), "ab cd");
}

// Keys compare as the panel compares them; a byte order mark does not spoil the header.
TEST(FileToCfg, KeysWithoutTheBytesAroundThem) {
  DevParser p;
  p.file_to_cfg(std::string("\xEF\xBB\xBFPanel ver.3.15\r\n"
                            " ks1-SECC3\r\n"
                            "\tKS2 \t- x y \r\n"
                            "z\rn1-5\r\n") +
                    std::string("!\0!-7\r\n", 7) + "td-CT_4\r\n",
                false);
  EXPECT_EQ(store_of(p),
            (Store{{"ks1", "SECC3"}, {"ks2", "x y"}, {"zn1", "5"}, {"!!", "7"}, {"td", "CT_4"}}));
  EXPECT_EQ(p.device_status.modem, "3.15");
}

TEST(FileToCfg, VersionLines) {
  DevParser p;
  // An sv line without a dash is a version line: it overrides the 3.15 of the header, is stored
  // under sv and is noted in cfg_upd_keys.
  p.file_to_cfg("Vantrel-Conf.Korvid5.alt.core ver.3.15\r\nsv3.16\r\n", false);
  EXPECT_EQ(p.device_status.modem, "3.16");
  EXPECT_EQ(p.cfg_map.at("sv").second, "3.16");
  EXPECT_TRUE(p.cfg_upd_keys.count("sv"));
  // With no version behind Sv the header's value stands, and the sv entry of the first import is
  // gone with the old store.
  p.file_to_cfg("Vantrel-Conf.Korvid5.alt.core ver.3.15\r\nSv\r\n", false);
  EXPECT_EQ(p.device_status.modem, "3.15");
  EXPECT_EQ(p.cfg_map.count("sv"), 0u);
}

TEST(FileToCfg, ModelDerivation) {
  struct Case {
    std::string lines;
    std::string td, devtype;
  };
  // devtype is expected only where the model was derived; a model named by the file leaves it
  // empty.
  const Case cases[] = {
      {"td-MY_MODEL\r\nvc-84\r\n", "MY_MODEL", ""},  // the file names the model
      {"vc-84\r\n", "FZ_100", "FZ_100"},
      {"vc-05\r\n", "", ""},
      {"ie-1\r\nga1-x\r\nzn1-1\r\nzn2-1\r\nrm1-1\r\nlm1-1\r\nlm2-1\r\nlm3-1\r\nlm4-1\r\n", "CT_4",
       "CT_4"},
      {"vc-999\r\nga-1\r\nrm1-1\r\nrm2-1\r\nrm3-1\r\nrm4-1\r\nlm1-\r\nlm2-\r\nlm3-\r\nlm4-\r\n",
       "CT_2", "CT_2"},
      {"ga-1\r\n", "", ""},
  };
  for (const auto& c : cases) {
    DevParser p;
    // The first line is always taken as the header, so a dummy one keeps the case's own lines from
    // being lost.
    p.file_to_cfg("h\r\n" + c.lines, false);
    auto td = p.cfg_map.find("td");
    // A missing td reads as an empty string, which is what the cases without a model expect.
    EXPECT_EQ(td == p.cfg_map.end() ? "" : td->second.second, c.td) << c.lines;
    EXPECT_EQ(p.device_status.devtype, c.devtype) << c.lines;
  }
}

// The model is derived from every entry of the store, xxlt ones included, but the file leaves
// xxlt entries out: a store whose xxlt entries alone kept it from a model has a file that names
// one when read back. The second file is the first with only that model's line added.
TEST(FileToCfg, ModelOfAStoreWhoseXxltEntriesTheFileLeavesOut) {
  DevParser p;
  p.file_to_cfg("h\r\nie-1\r\nzn1-1\r\nrm1-1\r\nlm1-1\r\nlm2-1\r\nlm3-1\r\nlm4-1\r\nxxltrl1-1\r\n",
                false);
  EXPECT_EQ(p.cfg_map.count("td"), 0u) << "the rl of xxltrl1 is part of the shape";
  std::string first, second;
  p.cfg_to_file(first, false);
  EXPECT_EQ(first.find("xxlt"), std::string::npos);
  // The import empties the store first, so the xxlt entry is gone when the model is derived this
  // time.
  p.file_to_cfg(first, false);
  EXPECT_EQ(p.cfg_map.at("td").second, "CT_6");
  p.cfg_to_file(second, false);
  const std::string line = "td-CT_6\r\n";
  // This must stop the test, because erase throws when given npos as its position.
  ASSERT_NE(second.find(line), std::string::npos) << second;
  // erase returns the string itself, so what is compared is the second file without its td line.
  EXPECT_EQ(second.erase(second.find(line), line.size()), first);
}

TEST(FileToCfg, DefaultsByModel) {
  const std::pair<const char*, Store> cases[] = {
      {"KAXP_1", {{"td", "KAXP_1"}}},
      {"LRNL_05", {{"td", "LRNL_05"}, {"!!", ""}}},
      {"LRNW_10", {{"td", "LRNW_10"}, {"!!", ""}}},
      {"CT_4", {{"td", "CT_4"}, {"!!", ""}, {"ks1", ""}, {"ks2", ""}}},
      {"XAXP", {{"td", "XAXP"}, {"!!", ""}, {"ks1", ""}, {"ks2", ""}}},  // too short for the rule
  };
  // Which password entries are added depends on the model: none for KAXP_1, only !! for the two
  // LRN models, all three for CT_4.
  for (const auto& [model, want] : cases) {
    DevParser p;
    p.file_to_cfg(std::string("h\r\ntd-") + model + "\r\n", false);
    EXPECT_EQ(store_of(p), want) << model;
  }
  DevParser p;  // ks2 alone gives its value to ks1, which is not pending
  p.file_to_cfg("h\r\nks2-77\r\n", false);
  EXPECT_EQ(p.cfg_map.at("ks001"), (std::pair<std::string, std::string>{"ks1", "77"}));
  EXPECT_EQ(p.cfg_writes, (Store{{"ks2", "77"}}));
}

TEST_F(InWorkDir, TemplateImportTakesAllowedKeysOnly) {
  // Without this file the import would take zn3 too, as the second half shows for a model that has
  // none. The store's td is ct_4 while the file name is in upper case, and ZN1 must match zn1.
  ASSERT_TRUE(
      write_file("devs/CT_4.ini",
                 "Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nZN1-0\r\nzn2-0\r\nss1-x\r\nks1-\r\n"));
  DevParser p;
  put(p, "td", "ct_4");
  put(p, "zn1", "old");
  put(p, "zn3", "keep");
  p.file_to_cfg(
      "Vantrel-Template.Korvid5.alt.core\r\nzn1-new "
      "1\r\nzn2-2\r\nzn3-3\r\nks1-9\r\nss1-s\r\nsv3\r\n",
      true);
  // A template import merges into the store: td and zn3 survive and no defaults are added. zn3 is
  // not in the device template, ks1 is there but excluded, and the blank in `new 1` is dropped.
  EXPECT_EQ(store_of(p),
            (Store{{"td", "ct_4"}, {"zn1", "new1"}, {"zn2", "2"}, {"zn3", "keep"}, {"ss1", "s"}}));
  EXPECT_EQ(p.cfg_writes, (Store{{"zn1", "new1"}, {"zn2", "2"}, {"ss1", "s"}}));

  DevParser q;  // a model without a device template takes every key the exclusion lets through
  put(q, "td", "NONE");
  q.file_to_cfg("T\r\nzn1-1\r\nua1-2\r\nxxad1-3\r\n", true);
  EXPECT_EQ(store_of(q), (Store{{"td", "NONE"}, {"zn1", "1"}, {"xxad1", "3"}}));
}

// The exported file read back gives the same store, for values the file format can carry:
// no line ends, blanks only where the key class keeps them.
TEST(CfgFileRoundTrip, StoreToFileToStoreIsIdentity) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // n must be at least 1, as the range is 0 to n - 1.
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string alphabet;
  // Starting at 0x21 leaves out blanks and line ends; blanks are put in separately where the key
  // allows them. An int counter is used because a char could not count past 0xFF to end the loop.
  for (int c = 0x21; c <= 0xFF; ++c) alphabet += char(c);
  // Keys that the export leaves out, such as vantrel, fe and xxlt1, are missing here because they
  // could not come back.
  const char* keys[] = {"zn12", "xxad1", "ga", "hs", "ws", "wk",  "sr3",  "rl5", "ss4",  "wa2",
                        "ua7",  "lm1",   "!!", "ec", "sv", "cs1", "rl10", "a:b", "xxcc2"};
  DevParser from, to;
  for (int round = 0; round < 200; ++round) {
    // Only `from` is cleared by hand; `to` keeps the previous round's entries, so each import must
    // also get rid of them.
    from.cfg_map.clear();
    auto value = [&](const std::string& key) {
      std::string v;
      for (size_t n = pick(12); v.size() < n;) v += alphabet[pick(alphabet.size())];
      // Blanks survive anywhere in the keys that keep them, inside the value for passwords.
      if (permissible_spaces(key))
        for (size_t k = pick(3); k--;) v.insert(pick(v.size() + 1), " ");
      // Positions run from 1 to size - 1, never at either end, because the import trims outer
      // blanks of passwords. Two characters are the least that leave such a place.
      if (is_pswd(key) && v.size() >= 2)
        for (size_t k = pick(3); k--;) v.insert(1 + pick(v.size() - 1), " ");
      return v;
    };
    for (const char* key : keys) put(from, key, value(key));
    // A named model keeps the import from deriving one and adding a td entry that `from` lacks.
    put(from, "td", "CT_4");
    put(from, "vc", "0");
    // ks1 and ks2 must be present, or the import would add them itself. The prefixes keep both
    // non-empty and different, so a value copied from one to the other would be noticed.
    put(from, "ks1", "a" + value("ks1"));
    put(from, "ks2", "b" + value("ks2"));
    from.device_status.modem = "3.1";
    std::string file;
    from.cfg_to_file(file, false);
    to.file_to_cfg(file, false);
    ASSERT_EQ(store_of(to), store_of(from)) << file;
    // Every entry came from a line of the file, none from a default, so the pending writes equal
    // the whole store.
    EXPECT_EQ(to.cfg_writes, store_of(from));
    // The version travels in the header. The random sv entry has a dash in its line and so does
    // not change it.
    EXPECT_EQ(to.device_status.modem, "3.1");
  }
}
