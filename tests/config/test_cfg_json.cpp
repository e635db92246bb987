#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cfg_test_util.h"
#include "config/cfg_keys.h"
#include "device/dev_parser.h"
#include "json_check.h"
#include "util/captured_out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

// The item the interface expects; subvalue texts given already escaped.
std::string item(const std::string& key, const std::vector<std::string>& subs) {
  std::string s = "{\"key\":\"" + key + "\",\"subvalues\":[";
  for (size_t i = 0; i < subs.size(); ++i)
    s += (i ? "," : "") + std::string("{\"value\":\"") + subs[i] +
         "\",\"index\":" + std::to_string(i + 1) + "}";
  return s + "]}";
}

std::string item_of(const std::string& key, const std::string& value) {
  std::string out;
  EXPECT_TRUE(key_to_js(out, {key, value}));
  return out;
}

std::string configset(const std::string& items) { return "{\"config\":[" + items + "]}"; }

}  // namespace

TEST(CfgToJson, Documents) {
  DevParser p;
  std::string out;
  p.cfg_to_json(out);
  EXPECT_EQ(out, "{\"result\":{\"config\":[ ]}}");
  p.update_cfg_to_json(out);
  EXPECT_EQ(out, "{\"result\":[ ]}");

  p.cfg_map["ua001"] = {"ua1", "#1234.5"};
  p.cfg_map["hs"] = {"hs", "a.b"};
  p.cfg_to_json(out);
  EXPECT_EQ(
      out,
      "{\"result\":{\"config\":[ {\"key\":\"hs\",\"subvalues\":[{\"value\":\"a.b\",\"index\":1}]},"
      "{\"key\":\"ua1\",\"subvalues\":[{\"value\":\"4\",\"index\":1},{\"value\":\"1234\","
      "\"index\":2},{\"value\":\"5\",\"index\":3}]}]}}");
  EXPECT_TRUE(JsonCheck::valid(out));
}

struct FamilyCase {
  const char* key;
  std::string value;
  std::vector<std::string> subs;  // escaped, as in the document
};

TEST(CfgToJson, Families) {
  const FamilyCase cases[] = {
      {"zn1", "12.5.0", {"12", "5", "0"}},
      {"zn1", "7.", {"7", ""}},
      {"zn1", "", {""}},
      {"rl1", "3.10.2", {"3", "10.2"}},
      {"rl1", "3", {"3", ""}},
      {"ss1", "\"Hall\".4", {"Hall", "4"}},
      {"ss1", "\"Hall\"x.4", {"Hall", "4"}},
      {"ss1", "Hall.4", {"", ""}},
      {"ss1", "\"", {"", ""}},
      {"ss1", "\"Ha\\\"ll\".4", {"Ha\\\\\\\"ll", "4"}},  // the panel's escaped quote stays
      {"ss1", "\"Hall", {"Hall", ""}},
      {"wa1", "\"Gate\",1,0", {"Gate", "1", "0"}},
      {"wa1", "\"Gate\",1", {"Gate", "", ""}},
      {"wa1", "\"Gate\",1,0,9", {"Gate", "1", "0"}},
      {"ua1", "#1234.5", {"4", "1234", "5"}},
      {"ua1", "*1234.5", {"3", "1234", "5"}},
      {"ua1", "&9.1", {"8", "9", "1"}},
      {"ua1", "1234.5", {"1", "1234", "5"}},
      {"ua1", "1234", {"1234", "", ""}},
      {"ua1", "1.2.3", {"1", "2", "3"}},
      {"ua1", "*1.2.3", {"*1", "2", "3"}},
      {"ua1", "", {"", "", ""}},
      {"sr1", "a\"b", {"a\\\"b"}},
      {"ws", "x\\y", {"x\\\\y"}},
      {"hs", "1.2.3.4", {"1.2.3.4"}},
      {"zn1", "a\"b", {"a\\\"b"}},             // every family is escaped
      {"vantrel", "l1\r\nl2\t", {"l1l2\\t"}},  // text: one line, line ends left out
      {"hs", "a\rb", {"a\\rb"}},
      {"wk", std::string("a\x01", 2), {"a\\u0001"}},
      // family chosen from the key alone
      {"rl", "3.4", {"3", "4"}},
      {"ua", "#1.2", {"#1", "2"}},
      {"zua1", "#1.2", {"#1", "2"}},
      {"ab1ua", "#1.2", {"4", "1", "2"}},
      {"wsx", "a.b", {"a", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(item_of(c.key, c.value), item(c.key, c.subs)) << c.key << " " << c.value;
}

TEST(CfgToJson, ValuesAreConvertedToUtf8AndKeysEscaped) {
  EXPECT_EQ(item_of("ss2", "\"\xCF\xF0\xE8\".1"), item("ss2", {"\xD0\x9F\xD1\x80\xD0\xB8", "1"}));
  EXPECT_EQ(item_of("a\"b", "1"), item("a\\\"b", {"1"}));
}

TEST(CfgToJson, MaskSelectsByKeySubstring) {
  DevParser p;
  p.cfg_map["ua001"] = {"ua1", "1"};
  p.cfg_map["xua"] = {"xua", "2"};
  p.cfg_map["rl001"] = {"rl1", "3"};
  p.cfg_map["UA002"] = {"UA2", "4"};
  std::string out;
  p.mask_to_json("ua", out);
  EXPECT_EQ(out,
            "{\"result\":{\"config\":[ " + item_of("ua1", "1") + "," + item_of("xua", "2") + "]}}");
  p.mask_to_json("nothing", out);
  EXPECT_EQ(out, "{\"result\":{\"config\":[ ]}}");
}

TEST(CfgToJson, ChangesReportEmptiesTheSet) {
  DevParser p;
  p.parse_cfg(cfg_body("zn1-1\nks01-7"), 5);
  p.cfg_upd_keys.insert("gone");
  p.cfg_upd_keys.insert("ks1");  // shares the entry of ks01
  ASSERT_EQ(p.device_status.cfg_update, "true");
  std::string out;
  p.update_cfg_to_json(out);
  EXPECT_EQ(out, "{\"result\":[ " + item_of("gone", "") + "," + item_of("ks01", "7") + "," +
                     item_of("ks1", "7") + "," + item_of("zn1", "1") + "]}");
  EXPECT_EQ(p.cfg_map.count("gone"), 0u);
  EXPECT_EQ(p.device_status.cfg_update, "false");
  p.update_cfg_to_json(out);
  EXPECT_EQ(out, "{\"result\":[ ]}");
}

struct JoinCase {
  const char* key;
  std::vector<std::string> subs;  // escaped, as sent
  std::string stored;
};

TEST(JsonToCfg, PutsValuesTogether) {
  const JoinCase cases[] = {
      {"ua1", {"4", "1234", "5"}, "#1234.5"},
      {"ua1", {"1", "1234", "5"}, "1234.5"},
      {"ua1", {"8", "", "5"}, "&.5"},
      {"ua1", {"1234", "", ""}, "."},
      {"ua1", {"", "", ""}, "."},
      {"ua1", {"9", "2", "3"}, "2.3"},
      {"ua1", {"1", "", ""}, "."},
      {"ua1", {"1", "2", "3", "4"}, "1.2.3.4"},
      {"ss1", {"Hall", "4"}, "\"Hall\".4"},
      {"ss1", {"Ha\\\\\\\"ll", "4"}, "\"Ha\\\"ll\".4"},
      {"ss1", {"", ""}, "\"\"."},
      {"ss1", {"Hall", ""}, "\"Hall\"."},
      {"rl1ss", {"3", "4"}, "\"3\".4"},  // the quoted form goes by the key, not the family
      {"rl1", {"3", "10.2"}, "3.10.2"},
      {"rl1", {"3", ""}, "3."},
      {"zn1", {"12", "5", "0"}, "12.5.0"},
      {"zn1", {"7", ""}, "7."},
      {"zn1", {"", ""}, "."},
      {"wa1", {"Gate", "1", "0"}, "Gate.1.0"},
      {"wa1", {"Gate", "", ""}, "Gate.."},
      // the interface sends a wa value put together as one subvalue, its quotes escaped
      {"wa1", {"\\\"Gate\\\",1,0"}, "\"Gate\",1,0"},
      {"sr1", {"a\\\"b"}, "a\"b"},
      {"zn1", {"a\\\"b"}, "a\"b"},
      {"zn1", {"a\\\\b\\r\\n"}, "a\\b\r\n"},
      {"zua1", {"4", "1", "2"}, "#1.2"},  // kind marks go by "ua" anywhere in the key
      {"ua", {"x", "1", "2"}, "1.2"},
      {"hs", {"\xD0\x9F"}, "\xCF"},
  };
  for (const auto& c : cases) {
    DevParser p;
    p.json_to_cfg(configset(item(c.key, c.subs)));
    ASSERT_EQ(p.cfg_map.size(), 1u) << c.key;
    const auto& e = p.cfg_map.at(sort_fit(c.key));
    EXPECT_EQ(e.first, c.key);
    EXPECT_EQ(e.second, c.stored) << c.key;
    EXPECT_EQ(p.cfg_writes.at(c.key), c.stored);
  }
}

TEST(JsonToCfg, DocumentRules) {
  DevParser p;
  p.cfg_map["ua001"] = {"ua1", "old"};
  p.cfg_upd_keys.insert("zz");
  // Blanks anywhere between tokens (as a JSON library writes them), members in any order, the
  // last of two "config" lists; upper-case keys stay; blanks and tabs around a key are no part
  // of it.
  const std::string body =
      "{ \"config\" : [ {\"key\":\"zn1\",\"subvalues\":[{\"value\":\"1\",\"index\":1}]} ],\n"
      "  \"config\" :\t[\r\n {\"subvalues\": [ {\"index\": 1, \"value\": \"new\"} ],\n"
      "   \"key\": \"UA1\"},\n { \"key\" : \" \\trl1 \" , \"subvalues\" : [ { \"value\" : \"3\" , "
      "\"index\" : 1 } , { \"value\" : \"4\" , \"index\" : 2 } ] } ] }\n";
  EXPECT_EQ(p.json_to_cfg(body), 2u);
  EXPECT_EQ(store_of(p),
            (std::map<std::string, std::string>{{"ua1", "old"}, {"UA1", "new"}, {"rl1", "3.4"}}));
  EXPECT_EQ(p.cfg_writes, (std::map<std::string, std::string>{{"UA1", "new"}, {"rl1", "3.4"}}));
  EXPECT_EQ(p.cfg_upd_keys, std::set<std::string>{"zz"});

  DevParser q;  // an item without key or subvalues ends the list; one without a value is skipped
  EXPECT_EQ(q.json_to_cfg(configset(item("a", {"1"}) + ",{\"key\":\"b\",\"subvalues\":[]}," +
                                    item("c", {"3"}) + ",{\"kei\":\"d\"}," + item("e", {"5"}))),
            2u);
  EXPECT_EQ(store_of(q), (std::map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));
}

// What is not one valid JSON document, or gives no setting, stages nothing at all.
TEST(JsonToCfg, NotJsonOrNoSettingStagesNothing) {
  const std::string good = item("zn1", {"7"});
  const char* const raw_quotes =
      "{\"key\":\"wa1\",\"subvalues\":[{\"value\":\"\"G\",1\",\"index\":1}]}";
  for (const std::string& body : {
           configset(good) + " x",                           // bytes after the document
           configset(good) + configset(good),                // two documents
           "{\"config\":[" + good,                           // cut
           configset(good + ","),                            // a comma too many
           configset(raw_quotes),                            // quotes inside a value unescaped
           configset(item("zn1", {"a\nb"})),                 // a raw line end inside a string
           configset(item("zn1", {"\\x41"})),                // no such escape
           "{\"conf\":[" + good + "]}",                      // no list
           std::string("{\"config\":{}}"),                   // a list that is not one
           "[" + configset(good) + "]",                      // not an object
           configset("{\"key\":\"zn1\",\"subvalues\":[]}"),  // no value
           std::string(),
       }) {
    DevParser p;
    EXPECT_EQ(p.json_to_cfg(body), 0u) << body;
    EXPECT_TRUE(p.cfg_map.empty()) << body;
    EXPECT_TRUE(p.cfg_writes.empty()) << body;
  }
}

TEST(JsonToCfg, WrongIndexIsNotedAndIgnored) {
  DevParser p;
  std::string subs =
      "{\"value\":\"12\",\"index\":0},{\"value\":\"5\",\"index\":1},{\"value\":\"0\",\"index\":2}";
  CapturedOut cap;
  p.json_to_cfg(configset("{\"key\":\"zn1\",\"subvalues\":[" + subs + "]}"));
  std::string out = cap.take();
  EXPECT_EQ(p.cfg_map.at("zn001").second, "12.5.0");
  size_t n = 0;
  for (size_t at = out.find("json to cfg: wrong index\n"); at != std::string::npos;
       at = out.find("json to cfg: wrong index\n", at + 1))
    ++n;
  EXPECT_EQ(n, 3u) << out;
}

TEST(JsonToCfg, BracesInsideNamesAreKept) {
  DevParser p;
  p.json_to_cfg(configset(item("ss1", {"Room {A}", "1"}) + "," + item("zn{1}", {"}{"})));
  EXPECT_EQ(p.cfg_map.at("ss001").second, "\"Room {A}\".1");
  EXPECT_EQ(p.cfg_map.at("zn{}001").second, "}{");
}

TEST(JsonToCfg, CharacterWithoutCp1251FormBecomesQuestionMark) {
  DevParser p;
  CapturedOut cap;
  p.json_to_cfg(configset(item("sr1", {"A\xE4\xB8\xADz"}) + "," + item("sr2", {"ok"})));
  std::string out = cap.take();
  EXPECT_EQ(p.cfg_map.at("sr001").second, "A?z");
  EXPECT_EQ(p.cfg_map.at("sr002").second, "ok");
  EXPECT_NE(out.find("sr1"), std::string::npos) << out;
  EXPECT_EQ(out.find("sr2"), std::string::npos) << out;
}

// A JSON client may write any character as \uXXXX (a surrogate pair beyond U+FFFF): it is the
// same character, converted like its UTF-8 form.
TEST(JsonToCfg, EscapedCharactersAreTheCharactersTheyName) {
  DevParser p;
  CapturedOut cap;
  p.json_to_cfg(configset(item("sr1", {"\\u00a7\\u00AB\\u20ac \\u0417\\u0430\\u043b"}) + "," +
                          item("sr2", {"Caf\\u00e9\\ud83d\\ude00\\ud800z"}) + "," +
                          item("\\u006bs1", {"\\u2116"})));
  const std::string out = cap.take();
  EXPECT_EQ(p.cfg_map.at("sr001").second, "\xa7\xab\x88 \xc7\xe0\xeb");
  EXPECT_EQ(p.cfg_map.at("sr002").second, "Caf???z");
  EXPECT_EQ(p.cfg_map.at("ks001"), (std::pair<std::string, std::string>{"ks1", "\xb9"}));
  EXPECT_EQ(out.find("sr1"), std::string::npos) << out;
  EXPECT_NE(out.find("sr2"), std::string::npos) << out;
}

TEST(SplitCurlyBrackets, Groups) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"{a}{b}", {"a", "b"}},
      {"x{a{b}c}y", {"a{b}c"}},
      {"{a}{b", {"a"}},
      {"}ab{c}", {"}ab"}},  // after a stray "}" the group that closes it is lost
      {"{\"n\":\"{\"}", {"\"n\":\"{\""}},
      {"{\"a\\\"}\"}{b}", {"\"a\\\"}\"", "b"}},
      {"{}{ }", {" "}},
      {"\"}{\"{a}", {"a"}},  // a quoted text between the groups
  };
  for (const auto& [text, want] : cases) {
    std::vector<std::string> got;
    split_curly_brackets(text, got);
    EXPECT_EQ(got, want) << text;
  }
}

// ---- round trip: what the browser reads and sends back unchanged is stored unchanged

namespace {

class ValueGen {
 public:
  explicit ValueGen(unsigned seed) : rng(seed) {
    for (int c = 0x20; c < 0x7F; ++c) alphabet += char(c);
    alphabet += "\r\n\t\x01\x1f";
    for (int c = 0x80; c <= 0xFF; ++c)
      if (c != 0x98) alphabet += char(c);  // 0x98 has no character
    alphabet += "..,,\"\"\\\\{}";          // the bytes the families care about, more often
  }
  std::string any(size_t max = 12, const std::string& without = "") {
    std::string s;
    for (size_t n = pick(max + 1); s.size() < n;) {
      char c = alphabet[pick(alphabet.size())];
      if (without.find(c) == std::string::npos) s += c;
    }
    return s;
  }
  std::string nonempty(const std::string& without = "") {
    std::string s;
    while (s.empty()) s = any(8, without);
    return s;
  }
  // A name as the panel stores it between quotes: inner quotes escaped, no backslash at the end.
  std::string name() {
    std::string s;
    for (size_t n = pick(10); s.size() < n;) s += pick(4) ? any(3, "\"") : "\\\"";
    if (!s.empty() && s.back() == '\\') s += 'x';
    return s;
  }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

 private:
  std::mt19937 rng;
  std::string alphabet;
};

std::string wa_value(ValueGen& g) {
  if (g.pick(3) == 0) return "\"" + g.name() + "\"";
  return "\"" + g.name() + "\"," + g.any(5, ",") + "," + g.nonempty(",");
}

// Values of the shapes the panel uses that come back unchanged: those that the reader cannot
// tell from another value (an rl value without ".", a ua value without exactly one inner "." or
// three or more, three "."-parts under a key containing "ua") are left out.
std::string panel_value(ValueGen& g, const std::string& key) {
  auto dots = [](const std::string& v) { return std::count(v.begin(), v.end(), '.'); };
  switch (cfg_family(key)) {
    case CfgFamily::plain: {
      std::string v = g.any();
      while (key.find("ua") != std::string::npos && dots(v) == 2) v = g.any();
      return v;
    }
    case CfgFamily::hs: return g.any();
    case CfgFamily::text: return g.any(12, "\r\n");
    case CfgFamily::rl: return g.any(6) + "." + g.any(6);
    case CfgFamily::ss: return "\"" + g.name() + "\"." + g.any();
    case CfgFamily::wa: return wa_value(g);
    case CfgFamily::ua:
      if (g.pick(2)) {  // kind mark, code, partitions
        std::string mark = g.pick(2) ? std::string(1, "!*#@?%&"[g.pick(7)]) : "";
        return mark + g.any(6, ".") + "." + g.nonempty(".");
      }
      return g.any(4) + "." + g.any(4) + "." + g.any(4) + "." + g.any(4);
  }
  return {};
}

}  // namespace

TEST(CfgJsonRoundTrip, StoreToJsonToStoreIsIdentity) {
  const char* keys[] = {"zn12",
                        "xxad1",
                        "ga",
                        "zua1",
                        "hs",
                        "ws",
                        "wk",
                        "vantrel",
                        "sr3",
                        "rl5",
                        "ss4",
                        "ua7",
                        "ab1ua",
                        "lm1",
                        "\"k\\{",
                        "ks1",
                        ("zn\xC7\xEE\xED\xE0"
                         "1")};
  DevParser from, to;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    ValueGen g(seed);
    from.cfg_map.clear();
    to.cfg_map.clear();
    to.cfg_writes.clear();
    for (const char* key : keys) from.cfg_map[sort_fit(key)] = {key, panel_value(g, key)};
    std::string doc;
    from.cfg_to_json(doc);
    ASSERT_TRUE(JsonCheck::valid(doc)) << doc;

    // The interface sends back the items it read, inside its own frame.
    const size_t head = std::string("{\"result\":{\"config\":[").size();
    to.json_to_cfg("{\"config\":[" + doc.substr(head, doc.size() - head - 1));
    ASSERT_EQ(store_of(to), store_of(from)) << "seed " << seed << "\n" << doc;
    EXPECT_EQ(to.cfg_writes, store_of(from));
  }
}

// A wa value cannot come back as its three subvalues; the interface sends it put together.
TEST(CfgJsonRoundTrip, WaValueSentBackPutTogetherIsKept) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    ValueGen g(seed);
    const std::string value = wa_value(g);
    DevParser from, to;
    from.cfg_map["wa002"] = {"wa2", value};
    std::string doc;
    from.cfg_to_json(doc);
    ASSERT_TRUE(JsonCheck::valid(doc)) << doc;
    to.json_to_cfg(configset(item("wa2", {json_escape_full(cp1251_to_utf8(value))})));
    ASSERT_EQ(store_of(to), store_of(from)) << "seed " << seed;
  }
}
