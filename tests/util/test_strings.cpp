#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/text.h"
#include "util/utils.h"

using namespace quorvane;

using V = std::vector<std::string>;

TEST(Split, StreamAndKeepEveryPieceForms) {
  // The forms differ at the end of the input: split drops an empty last piece, split2 keeps it. So
  // "a." gives one piece or two, and "" gives none or one.
  struct Case {
    std::string in;
    V split, split2;
  } cases[] = {
      {"a.b", {"a", "b"}, {"a", "b"}},
      {"a.", {"a"}, {"a", ""}},
      {".b", {"", "b"}, {"", "b"}},
      {"a..b", {"a", "", "b"}, {"a", "", "b"}},
      {"", {}, {""}},
      {".", {""}, {"", ""}},
  };
  for (const Case& c : cases) {
    V a, b;
    split(c.in, '.', a);
    split2(c.in, '.', b);
    EXPECT_EQ(a, c.split) << c.in;
    EXPECT_EQ(b, c.split2) << c.in;
  }
  // The list is appended to, not emptied.
  V keep{"x"};
  split("y", '.', keep);
  EXPECT_EQ(keep, (V{"x", "y"}));
}

TEST(Split, TextDelimiterDoesNotOverlap) {
  V a, b, c;
  split3("a::b::", "::", a);
  EXPECT_EQ(a, (V{"a", "b", ""}));
  // The match at index 1 uses up two colons and the search resumes at index 3, leaving ":b".
  split3("a:::b", "::", b);
  EXPECT_EQ(b, (V{"a", ":b"}));
  split3("", "::", c);
  EXPECT_EQ(c, (V{""}));
}

TEST(Json, EscapeUnescapeQuotesAndBackslashes) {
  EXPECT_TRUE(is_escape_sym('"'));
  EXPECT_TRUE(is_escape_sym('\\'));
  EXPECT_FALSE(is_escape_sym('n'));
  EXPECT_EQ(json_escape("a\"b\\"), "a\\\"b\\\\");
  // The short form touches quotes and backslashes alone, so control bytes pass through raw.
  EXPECT_EQ(json_escape("\n\x01\xff"), "\n\x01\xff");
  EXPECT_EQ(json_unescape("a\\\""), "a\"");
  EXPECT_EQ(json_unescape("a\\n"), "a\\n");
  EXPECT_EQ(json_unescape("a\\"), "a\\");
  EXPECT_EQ(json_unescape(""), "");
  EXPECT_EQ(json_unescape("\\"), "\\");
  EXPECT_EQ(json_unescape("\\\\\\\""), "\\\"");
  for (std::string s : {"", "\\", "\"", "\\\\\"", "a\\\"b\\", "\\n\\\\n\"\"", "x\\"}) {
    EXPECT_EQ(json_unescape(json_escape(s)), s) << s;
    EXPECT_EQ(json_unescape_full(json_escape(s)), s) << s;
  }
}

TEST(Json, FullEscapingForValidDocuments) {
  EXPECT_EQ(json_escape_full(std::string("q\"b\\n\nr\rt\t\x01\x1f\x7f\xd0\x9f", 15)),
            "q\\\"b\\\\n\\nr\\rt\\t\\u0001\\u001f\x7f\xd0\x9f");
  EXPECT_EQ(json_escape_full(std::string("\0", 1)), "\\u0000");
  EXPECT_EQ(json_unescape_full("\\u00e9\\u0041\\U0041\\u0100\\u00g1\\b\\/\\u00"),
            "\xc3\xa9"
            "A\\U0041\xc4\x80\\u00g1\b/\\u00");
  EXPECT_EQ(json_unescape_full("\\ud83d\\ude00\\ud83d\\u0041\\udc00"),
            "\xf0\x9f\x98\x80\xed\xa0\xbd"
            "A\xed\xb0\x80");
  std::string ascii;
  for (int c = 0; c < 128; ++c) ascii += char(c);
  EXPECT_EQ(json_unescape_full(json_escape_full(ascii)), ascii);
  // A byte that begins no UTF-8 character is U+FFFD, each on its own; characters stay whole.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"\xff\xfe", fffd + fffd},
           {"a\xd0", "a" + fffd},                            // cut at the end
           {"\xd0\x41", fffd + "A"},                         // no continuation
           {"\xc0\xaf", fffd + fffd},                        // overlong
           {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
           {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
           {"\xf0\x9f\x98\x80\xe2\x82\xac\xd0\x9f", "\xf0\x9f\x98\x80\xe2\x82\xac\xd0\x9f"},
       })
    EXPECT_EQ(json_escape_full(in), out) << in;
  for (std::string s : {"", "\\", "\\u0041", "a\\nb", "\\\\u0041"})
    EXPECT_EQ(json_unescape_full(json_escape_full(s)), s) << s;
}

TEST(Format, NumbersAndLongResults) {
  EXPECT_EQ(int_to_string(-15), "-15");
  EXPECT_EQ(int_to_string(0), "0");
  EXPECT_EQ(int_to_string(INT32_MIN), "-2147483648");
  EXPECT_EQ(format_to_str("\"%s\":%d", "cfg", 42), "\"cfg\":42");
  EXPECT_EQ(format_to_str("%s", ""), "");
  // Results past any fixed buffer come out whole.
  std::string big(255, 'a');
  // 255 characters plus the terminator fill exactly 256 bytes, an edge where an off-by-one would
  // cut the last character.
  EXPECT_EQ(format_to_str("%s", big.c_str()), big);
  big.assign(5000, 'b');
  EXPECT_EQ(format_to_str("[%s]%d", big.c_str(), 7), "[" + big + "]7");
}

// Only ASCII letters change case: panel text in Windows-1251 must come through byte for byte.
TEST(Text, CaseAndNumbersStayAscii) {
  // In Windows-1251, C0 and E0 are the two cases of one letter, so a locale-aware conversion could
  // change them.
  std::string s = "Ab-z\xC0\xE0\xFF\x80";
  to_lower_ascii(s);
  EXPECT_EQ(s, "ab-z\xC0\xE0\xFF\x80");
  to_upper_ascii(s);
  EXPECT_EQ(s, "AB-Z\xC0\xE0\xFF\x80");
  EXPECT_EQ(hex_value('f'), 15);
  EXPECT_EQ(hex_value('F'), 15);
  EXPECT_EQ(hex_value('g'), -1);
  // Leading space is skipped, parsing stops at the first non-digit, values out of range clamp to
  // the nearest limit, and no digits give 0.
  const std::pair<const char*, int32_t> numbers[] = {
      {" -12x", -12}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"x1", 0}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(to_int32(text), value) << text;
}
