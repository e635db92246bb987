#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "cfg_test_util.h"
#include "config/cfg_store.h"
#include "device/dev_parser.h"
#include "util/captured_out.h"

using namespace quorvane;

TEST(SortFit, GathersDigitsAndPadsToThree) {
  const std::pair<const char*, const char*> cases[] = {
      {"ua12", "ua012"},  {"rl3", "rl003"},  {"ks1", "ks001"},   {"ks01", "ks001"},
      {"ks001", "ks001"}, {"a1b2", "ab012"}, {"hs", "hs"},       {"zone1234", "zone1234"},
      {"", ""},           {"7", "007"},      {"ab:2", "ab:002"}, {"x0", "x000"},
  };
  for (auto [key, want] : cases) EXPECT_EQ(sort_fit(key), want) << key;
  // Numbers of up to three digits sort by value.
  EXPECT_LT(sort_fit("rl2"), sort_fit("rl10"));
  EXPECT_LT(sort_fit("zone1234"), sort_fit("zone999"));
}

// Expected keys keep the spelling of the config line (ua1), while cfg_map itself is indexed by the
// padded form (ua001).
struct LineCase {
  const char* payload;
  std::map<std::string, std::string> store;  // key -> value afterwards
  int lines_done;
};

TEST(ParseCfg, LineForms) {
  // ks1 and ks01 both pad to ks001, so the second line replaces the first, spelling included. A
  // refused line still counts as done; a blank line or one with an empty key does not.
  const LineCase cases[] = {
      {"UA1-x", {{"ua1", "x"}}, 1},
      {"ua1-", {{"ua1", ""}}, 1},
      {"zn01:03-5", {{"zn1", "5"}, {"zn2", "5"}, {"zn3", "5"}}, 1},
      {"ab:2-5", {{"ab:2", "5"}}, 1},
      {"zn5:3-1", {}, 1},              // last below first
      {"ab:cd-1", {}, 1},              // range without a digit
      {"zn1:-1", {{"zn1:", "1"}}, 1},  // colon last: a plain key line
      {"SV3.15", {{"sv", "3.15"}}, 1},
      {"sv3.15", {}, 1},  // not a version line: notice only
      {"SV", {}, 1},
      {"a-b-c", {{"a", "b-c"}}, 1},
      {"ks1-x\nks01-y", {{"ks01", "y"}}, 2},
      {"-x", {}, 0},
      {"a-1\n\nb-2", {{"a", "1"}, {"b", "2"}}, 2},
      {"a-1\r\nb-2\r\n", {{"a", "1"}, {"b", "2"}}, 2},
      {"a\r-x\ry", {{"a", "xy"}}, 1},  // a lone CR is dropped from key and value
      {"ec-0", {{"ec", "1"}}, 1},
      {"bc-12\r", {{"bc", "12\r"}}, 1},  // the bc text keeps its lone CR
  };
  for (const auto& c : cases) {
    DevParser p;
    CapturedOut cap;
    EXPECT_EQ(p.parse_cfg(cfg_body(c.payload), 5), 0);
    cap.take();
    EXPECT_EQ(store_of(p), c.store) << c.payload;
    EXPECT_EQ(p.cfg_lines_done.load(), c.lines_done) << c.payload;
  }
}

TEST(ParseCfg, NoticeForLineWithoutValue) {
  DevParser p;
  CapturedOut cap;
  p.parse_cfg(cfg_body("sv3.15\nzz"), 5);
  std::string out = cap.take();
  EXPECT_NE(out.find("Ключ sv3.15 не содержит значение\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Ключ zz не содержит значение\n"), std::string::npos) << out;
  // Only the upper-case SV form sets the modem version, so the lower-case line must leave it
  // empty.
  EXPECT_TRUE(p.device_status.modem.empty());
}

TEST(ParseCfg, VersionAndXcpuFeedTheStatusRecord) {
  DevParser p;
  p.parse_cfg(cfg_body("SV3.15\r\ncs1-2.7"), 5);
  EXPECT_EQ(p.device_status.modem, "3.15");
  EXPECT_EQ(p.device_status.xcpu, "2.7");
  EXPECT_EQ(p.cfg_map.at("sv").first, "sv");
  EXPECT_EQ(p.cfg_map.at("cs001").second, "2.7");
}

TEST(ParseCfg, HugeRangeIsRefused) {
  DevParser p;
  CapturedOut cap;
  // The range is refused as a whole: a message is printed and no key of it is stored, yet the line
  // counts as done.
  p.parse_cfg(cfg_body("zn1:999999999-1"), 5);
  EXPECT_FALSE(cap.take().empty());
  EXPECT_TRUE(p.cfg_map.empty());
  EXPECT_EQ(p.cfg_lines_done.load(), 1);
}

TEST(ParseCfg, FullReadProgressAndUpdateFlag) {
  DevParser p;
  p.set_status(Status::reading_cfg);
  p.parse_cfg(cfg_body("bc-3\r\nua1-a\r\nrl2-b.c"), 5);
  EXPECT_EQ(p.cfg_lines_total.load(), 3);
  EXPECT_EQ(p.cfg_lines_done.load(), 3);
  EXPECT_EQ(p.device_status.progress_cfg, "100");
  EXPECT_EQ(p.device_status.cfg_update, "false");  // no update flag during a full read
  EXPECT_EQ(p.cfg_map.at("rl002").second, "b.c");

  p.parse_cfg(cfg_body("ec-1\r\n"), 5);
  EXPECT_EQ(p.status(), Status::idle);
  EXPECT_EQ(p.device_status.progress_cfg, "0");  // the read is over
  EXPECT_EQ(p.device_status.cfg_update, "true");
}

TEST(ParseCfg, StatusRulesOutsideAFullRead) {
  DevParser p;
  p.set_status(Status::idle);
  p.parse_cfg(cfg_body("bc-x\nec-5"), 5);
  EXPECT_EQ(p.status(), Status::idle);
  EXPECT_EQ(p.cfg_lines_total.load(), 0);
  EXPECT_EQ(p.device_status.progress_cfg, "0");
  EXPECT_EQ(p.device_status.cfg_update, "true");

  DevParser w;
  w.set_status(Status::writing_cfg);
  w.parse_cfg(cfg_body("bc-4\na-1"), 5);
  EXPECT_EQ(w.device_status.progress_cfg, "50");
  EXPECT_EQ(w.status(), Status::writing_cfg);
}

// The store against std::map as the model: mixed adds, updates, lookups, walks and erases in
// several orders (sorted, reversed, shuffled, sorted with a few early strays).
bool same(const CfgStore& store, const std::map<std::string, CfgStore::mapped_type>& model) {
  auto eq = [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; };
  // The four-iterator form also fails on different lengths, so a missing or extra entry at the end
  // is caught.
  return std::equal(store.begin(), store.end(), model.begin(), model.end(), eq);
}

TEST(CfgStore, BehavesLikeAnOrderedMap) {
  std::mt19937 rng(7);
  for (int order = 0; order < 4; ++order) {
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) keys.push_back(sort_fit("k" + std::to_string(i)));
    std::sort(keys.begin(), keys.end());
    if (order == 1) std::reverse(keys.begin(), keys.end());
    if (order == 2) std::shuffle(keys.begin(), keys.end(), rng);
    if (order == 3) std::rotate(keys.begin(), keys.end() - 5, keys.end());
    CfgStore store;
    std::map<std::string, CfgStore::mapped_type> model;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = keys[i];
      store[k] = model[k] = {k, std::to_string(i)};
      if (i % 97 == 0) {  // walk in the middle of the load, then add more
        ASSERT_TRUE(same(store, model)) << order;
      }
      if (i % 13 == 0) store[keys[i / 2]].second = model[keys[i / 2]].second = "u" + k;
      if (i % 211 == 0) {
        EXPECT_EQ(store.erase(keys[i / 3]), model.erase(keys[i / 3]));
        EXPECT_EQ(store.erase("absent"), 0u);
      }
      ASSERT_EQ(store.size(), model.size());
    }
    for (const auto& [k, v] : model) ASSERT_EQ(store.at(k), v) << k;
    EXPECT_EQ(store.count("absent"), 0u);
    EXPECT_TRUE(store.find("absent") == store.end());
    EXPECT_THROW(store.at("absent"), std::out_of_range);
    ASSERT_TRUE(same(store, model)) << order;
  }
}

TEST(CfgStore, EqualityIgnoresAddOrder) {
  CfgStore a, b;
  a["m"] = {"m", "2"};
  for (int i = 0; i < 5000; ++i) a["k" + std::to_string(i)] = {"k", "v"};
  for (int i = 4999; i >= 0; --i) b["k" + std::to_string(i)] = {"k", "v"};
  // b still lacks "m", so one missing entry must be enough to make the stores unequal.
  EXPECT_FALSE(a == b);
  b["m"] = {"m", "2"};
  EXPECT_TRUE(a == b);
  CfgStore copy = a;
  EXPECT_TRUE(copy == a);
  a.clear();
  EXPECT_TRUE(a.empty() && a.begin() == a.end() && a.find("m") == a.end());
}
