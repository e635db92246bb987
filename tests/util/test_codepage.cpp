/*
 * Checks the conversion between Windows-1251 and UTF-8 in both directions, the UTF-8 validity
 * check and the decoders of backslash and percent escapes. Expected texts come from a code point
 * table and a small encoder kept here, so an error in the converter cannot hide in them. Towards
 * UTF-8 an undefined byte vanishes; towards Windows-1251 a character without a byte becomes one
 * "?" and the success flag turns false. In both directions a zero byte ends the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/txt_to_utf8.h"

using namespace quorvane;

namespace {

// The published Windows-1251 code page, bytes 0x80..0xFF; 0 marks the undefined 0x98.
const uint16_t kPublished[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Encodes one code point below U+10000 in one to three bytes; longer characters are spelled out as
// bytes in the tests. It does not refuse surrogates. U+0410 gives 0xC0 | 0x10 = 0xD0, then 0x80 |
// 0x10 = 0x90.
std::string utf8_of(uint32_t u) {
  std::string s;
  if (u < 0x80) {
    s += char(u);
  } else if (u < 0x800) {
    s += char(0xC0 | (u >> 6));
    s += char(0x80 | (u & 0x3F));
  } else {
    // Four bits, then six, then six: U+20AC gives E2 82 AC.
    s += char(0xE0 | (u >> 12));
    s += char(0x80 | ((u >> 6) & 0x3F));
    s += char(0x80 | (u & 0x3F));
  }
  return s;
}

// Takes ints because a value such as 0xCF in a braced list of char would be a narrowing error
// where char is signed.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

}  // namespace

TEST(CodePage, EveryByteMatchesThePublishedTableBothWays) {
  // Starts at 1 because a zero byte ends the text and would not come back.
  for (int b = 1; b < 0x80; ++b) {
    EXPECT_EQ(cp1251_to_utf8(std::string(1, char(b))), std::string(1, char(b)));
  }
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    const uint16_t u = kPublished[b - 0x80];
    const std::string cp(1, char(b));
    if (u == 0) {
      // The undefined byte gives no text, so there is nothing to convert back.
      EXPECT_EQ(cp1251_to_utf8(cp), "");
      continue;
    }
    EXPECT_EQ(cp1251_to_utf8(cp), utf8_of(u));
    // Starts false so that the check below proves the converter reports success itself.
    bool ok = false;
    EXPECT_EQ(utf8_to_cp1251(utf8_of(u), &ok), cp);
    EXPECT_TRUE(ok);
  }
}

TEST(CodePage, CyrillicAndTheLatinOneCharactersOfTheCodePage) {
  EXPECT_EQ(cp1251_to_utf8(B({0xCF, 0xF0, 0xE8})), B({0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8}));
  EXPECT_EQ(cp1251_to_utf8(B({0xA8})), B({0xD0, 0x81}));
  EXPECT_EQ(utf8_to_cp1251(B({0xD0, 0x9F, 0xD1, 0x80})), B({0xCF, 0xF0}));
  EXPECT_EQ(utf8_to_cp1251(B({0xD0, 0x81})), B({0xA8}));
  EXPECT_EQ(utf8_to_cp1251(B({0xD0, 0x82})), B({0x80}));
  EXPECT_EQ(utf8_to_cp1251(B({0xC2, 0xAB})), B({0xAB}));
  // U+0080..U+00FF that the code page lacks are no byte of the same value: "À" is not "А".
  for (uint32_t u = 0x80; u <= 0xFF; ++u) {
    // Characters that the table does hold, such as U+00AB, have a byte and are skipped; U+00C0 is
    // not in it and must fail.
    bool listed = false;
    for (uint16_t p : kPublished) listed = listed || p == u;
    if (listed) continue;
    SCOPED_TRACE(u);
    // Starts true, so a converter that never writes the flag is caught.
    bool ok = true;
    EXPECT_EQ(utf8_to_cp1251(utf8_of(u), &ok), "?");
    EXPECT_FALSE(ok);
  }
  bool ok = true;
  EXPECT_EQ(utf8_to_cp1251("Café À ß ü ¢", &ok), "Caf? ? ? ? ?");
  EXPECT_FALSE(ok);
  EXPECT_EQ(utf8_to_cp1251("\u00a0§©«°±µ»€", &ok),
            B({0xA0, 0xA7, 0xA9, 0xAB, 0xB0, 0xB1, 0xB5, 0xBB, 0x88}));
  EXPECT_TRUE(ok);
}

TEST(CodePage, TypographicCharactersAreKeptAndUndefinedByteDoesNotCutText) {
  EXPECT_EQ(cp1251_to_utf8(B({0x41, 0x88, 0x42})), "A" + B({0xE2, 0x82, 0xAC}) + "B");
  EXPECT_EQ(cp1251_to_utf8(B({0x41, 0x98, 0x42})), "AB");
  EXPECT_EQ(cp1251_to_utf8(B({0xB9, 0x31})), B({0xE2, 0x84, 0x96}) + "1");
  bool ok = false;
  EXPECT_EQ(utf8_to_cp1251("A" + B({0xE2, 0x82, 0xAC}), &ok), B({0x41, 0x88}));
  EXPECT_TRUE(ok);
  // A zero byte still ends a text.
  EXPECT_EQ(cp1251_to_utf8(std::string("A\0B", 3)), "A");
  EXPECT_EQ(utf8_to_cp1251(std::string("A\0B", 3)), "A");
}

// A sequence of the right shape counts as one character even when its value is refused, so ED A0
// 80 gives one "?". A byte that cannot continue a sequence is kept as the next character: D0
// followed by "b" gives "?b".
TEST(CodePage, UnrepresentableOrBrokenCharacterBecomesQuestionMark) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a" + utf8_of(0x4E2D) + "b", "a?b"},              // CJK: no Windows-1251 form
      {"a" + B({0xF0, 0x9F, 0x98, 0x80}) + "b", "a?b"},  // four-byte character
      {"a" + B({0xC5, 0x81}) + "b", "a?b"},              // U+0141: two bytes, no form
      {"a" + B({0x80}) + "b", "a?b"},                    // stray continuation byte
      {"a" + B({0xD0}) + "b", "a?b"},                    // lead byte without continuation
      {"a" + B({0xE2, 0x82}), "a?"},                     // cut at the end
      {utf8_of(0x4E2D) + utf8_of(0x4E2D) + B({0xD0, 0x9F}), "??" + B({0xCF})},
      // Overlong forms, surrogates and values past U+10FFFF: one "?" each, never a NUL or "A".
      {"a" + B({0xC0, 0x80}) + "b", "a?b"},
      {"a" + B({0xC1, 0x81}) + "b", "a?b"},
      {"a" + B({0xE0, 0x80, 0x80}) + "b", "a?b"},
      {"a" + B({0xE0, 0x90, 0x90}) + "b", "a?b"},  // overlong U+0410
      {"a" + B({0xF0, 0x80, 0x80, 0x80}) + "b", "a?b"},
      {"a" + B({0xED, 0xA0, 0x80}) + "b", "a?b"},
      {"a" + B({0xF4, 0x90, 0x80, 0x80}) + "b", "a?b"},
      {"a" + B({0xF8, 0x41}), "a?A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    bool ok = true;
    EXPECT_EQ(utf8_to_cp1251(c.in, &ok), c.out);
    EXPECT_FALSE(ok);
    std::string out;
    // The older call form must agree with utf8_to_cp1251: same text, and false when something was
    // replaced.
    EXPECT_FALSE(utf2cp(c.in, out, long(c.in.size())));
    EXPECT_EQ(out, c.out);
  }
}

TEST(CodePage, Utf8Validity) {
  // A zero byte is valid here, although it ends the text in the converters.
  for (const std::string& good : {std::string(), std::string("a"), utf8_of(0x410), utf8_of(0x4E2D),
                                  B({0xF0, 0x9F, 0x98, 0x80}), std::string("a\0b", 3)})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  // C0 E1 is ordinary Cyrillic text in Windows-1251, which must not pass for UTF-8. The last entry
  // starts with a good character, so the check has to read on to the end.
  for (const std::string& bad : {B({0xC0, 0xE1}), B({0xC0, 0x80}), B({0xE0, 0x80, 0x80}), B({0x80}),
                                 B({0xD0}), B({0x41, 0xE2, 0x82}), B({0xED, 0xA0, 0x80}),
                                 B({0xF4, 0x90, 0x80, 0x80}), B({0xFF}), B({0xD0, 0x90, 0xC0})})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(CodePage, Utf2cpReadsOnlyTheGivenLength) {
  std::string out = "old";
  // A length of zero or less is an empty text and a success, and the old content of the output is
  // replaced, not added to.
  EXPECT_TRUE(utf2cp("abc", out, 0));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(utf2cp("abc", out, -1));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(utf2cp("abc", out, 2));
  EXPECT_EQ(out, "ab");
  // A length that cuts a character leaves it unconvertible.
  EXPECT_FALSE(utf2cp(B({0x41, 0xD0, 0x9F}), out, 2));
  // The length ends between D0 and 9F, so the lone lead byte becomes "?".
  EXPECT_EQ(out, "A?");
}

// An escape takes at most two hex digits, so \x4142 is "A" followed by "42". One that the end of
// the text cuts short is dropped whole, and one without a hex digit stays as written. After a
// doubled backslash, x41 is plain text.
TEST(CodePage, EscapeDecoders) {
  struct Case {
    std::string in, out;
  } bs[] = {
      {"My\\x20Disk", "My Disk"},
      {"a\\x4", "a"},
      {"a\\xZ", "a\\xZ"},
      {"a\\b", "a\\b"},
      {"\\x4142", "A42"},
      {"a\\", "a"},
      {"a\\x", "a"},
      {"\\X41", "A"},
      {"\\xc3\\xa9", B({0xC3, 0xA9})},
      {"\\\\x41", "\\\\x41"},
      {"", ""},
  };
  for (const Case& c : bs) EXPECT_EQ(txt_to_utf8(c.in), c.out) << c.in;
  // The same rules with a percent sign: "%4" at the end is dropped, but in "%4g" the single digit
  // counts and gives byte 4. A plus sign is not turned into a space.
  Case pct[] = {
      {"/media/usb%20disk", "/media/usb disk"},
      {"100%", "100"},
      {"%zz", "%zz"},
      {"a+b", "a+b"},
      {"%4", ""},
      {"%D0%9F", B({0xD0, 0x9F})},
      {"%41%", "A"},
      {"%%41", "%%41"},
      {"%4g", "\x04g"},
  };
  for (const Case& c : pct) EXPECT_EQ(txt_to_utf8_proc(c.in), c.out) << c.in;
  for (char c : std::string("09afAF")) EXPECT_TRUE(is_hex_digit(c));
  // These include the characters just outside the digit ranges: "/" and ":" around 0 to 9, "@" and
  // "G" around A to F, "`" and "g" around a to f.
  for (char c : std::string("gG/:@` ")) EXPECT_FALSE(is_hex_digit(c));
}
