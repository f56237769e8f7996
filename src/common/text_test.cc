/*
 * Unit tests pinning the edge cases of the text helpers: empty parts in Split, the strictness of
 * ParseInt32, which bytes are control characters, and the UTF-8 upper case of Romanian and Central
 * European letters.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Text, SplitKeepsEmptyParts) {
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a,", ','), (std::vector<std::string>{"a", ""}));
}

// 2147483648 is one above the int32 maximum, so it must fail on overflow; " 1" and "1 " show that
// blanks are not skipped.
TEST(Text, ParseInt32IsStrict) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"115200", true, 115200}, {"-1", true, -1},        {"+7", true, 7},
               {"", false, 0},           {" 1", false, 0},        {"1 ", false, 0},
               {"0x10", false, 0},       {"2147483648", false, 0}, {"+", false, 0}};
  for (const auto& c : cases) {
    int value = 0;
    EXPECT_EQ(ParseInt32(c.text, value), c.ok) << c.text;
    // The value is compared only on success, since a failed parse leaves it as it was.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Bytes of UTF-8 letters are at or above 0x80 and are not control characters; the NUL case needs
// the explicit length, or the string would end at it.
TEST(Text, ControlCharactersAreTheBytesBelowBlankAndDel) {
  struct Case {
    std::string text;
    bool control;
  } cases[] = {{"/dev/ttyUSB0", false},  {"", false},          {"ro\xC8\x99u \xE2\x82\xAC", false},
               {"a\nb", true},            {"a\rb", true},       {std::string("a\0b", 3), true},
               {"\tlead", true},          {"tail\x7F", true},   {"\x1F", true}};
  for (const auto& c : cases) EXPECT_EQ(HasControlCharacter(c.text), c.control) << c.text;
}

TEST(Text, TrimAndReplace) {
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(ReplaceAll("a[\\t]b[\\t]", "[\\t]", "\b"), "a\bb\b");
  EXPECT_EQ(ToUpperAscii("serialComPort\xC4\x83"), "SERIALCOMPORT\xC4\x83");
}

// The cases cover both cedilla and comma-below forms, an odd-run letter, ÿ whose capital lies
// outside Latin-1, letters without a capital, bytes cut off mid-sequence and a three-byte sign.
TEST(Text, ToUpperUtf8HandlesRomanianLetters) {
  struct Case {
    const char* text;
    const char* upper;
  } cases[] = {
      {"p\xC3\xA2ine", "P\xC3\x82INE"},                                      // pâine
      {"\xC4\x83\xC3\xA2\xC3\xAE\xC8\x99\xC8\x9B",                         // ă â î ș ț
       "\xC4\x82\xC3\x82\xC3\x8E\xC8\x98\xC8\x9A"},                        // Ă Â Î Ș Ț
      {"\xC5\x9F\xC5\xA3", "\xC5\x9E\xC5\xA2"},                              // ş ţ (cedilla) -> Ş Ţ
      {"\xC4\x82PA mic\xC4\x83", "\xC4\x82PA MIC\xC4\x82"},                  // already upper stays
      {"\xC4\xBE\xC5\x88\xC5\xBE\xC3\xBF", "\xC4\xBD\xC5\x87\xC5\xBD\xC5\xB8"},  // ľ ň ž ÿ
      {"a\xC3\xB7" "b\xC3\x9F", "A\xC3\xB7" "B\xC3\x9F"},                    // ÷ and ß unchanged
      {"x\xFFy\xC4", "X\xFFY\xC4"},                                          // invalid bytes kept
      {"\xE2\x82\xAC 5 lei", "\xE2\x82\xAC 5 LEI"},                            // € unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUpperUtf8(c.text), c.upper) << c.text;
}

}  // namespace
}  // namespace tarvo
