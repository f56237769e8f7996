#include "common/codepage.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Codepage, RomanianLettersReachTheDeviceCodePage) {
  // ă â î ş ţ and the comma-below forms ș ț, which the code page lacks.
  EXPECT_EQ(Utf8ToDevice("\xC4\x83\xC3\xA2\xC3\xAE\xC5\x9F\xC5\xA3"), "\xE3\xE2\xEE\xBA\xFE");
  EXPECT_EQ(Utf8ToDevice("\xC8\x99\xC8\x9B\xC8\x98\xC8\x9A"), "\xBA\xFE\xAA\xDE");
  EXPECT_EQ(Utf8ToDevice("plain 12,50"), "plain 12,50");
}

TEST(Codepage, CharactersOutsideTheCodePageDegradeToAscii) {
  std::string euro_sign = Utf8ToDevice("5 \xE2\x82\xAC");  // € exists in 1250 at 0x80
  EXPECT_EQ(euro_sign, "5 \x80");
  std::string yen = Utf8ToDevice("\xC2\xA5");  // ¥ does not: an ASCII stand-in
  ASSERT_FALSE(yen.empty());
  for (unsigned char c : yen) EXPECT_LT(c, 0x80);
  EXPECT_EQ(Utf8ToDevice("a\xFF" "b"), "a?b");  // invalid UTF-8 byte
}

TEST(Codepage, DeviceAnswersBecomeUtf8) {
  EXPECT_EQ(DeviceToUtf8("\xE3\xBA"), "\xC4\x83\xC5\x9F");
  EXPECT_EQ(DeviceToUtf8("x\x81y"), "x?y");  // unassigned byte
  EXPECT_EQ(DeviceToUtf8(Utf8ToDevice("\xC4\x82NCU\xC8\x9A")), "\xC4\x82NCU\xC5\xA2");
}

TEST(Codepage, LengthsCountCharactersNotBytes) {
  std::string text = "\xC8\x99" "a\xC4\x83" "b";  // ș a ă b
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_EQ(Utf8Length(text), 4u);
  EXPECT_EQ(Utf8Prefix(text, 3), "\xC8\x99" "a\xC4\x83");
  EXPECT_EQ(Utf8Prefix(text, 1), "\xC8\x99");
  EXPECT_FALSE(IsValidUtf8("\xE3\xBA"));
}

TEST(Codepage, ByteOrderMarksSelectTheEncoding) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool marked;
    std::string utf8;
    bool complete;
  } cases[] = {
      {"\xEF\xBB\xBF" "a\xC8\x99", true, "a\xC8\x99", true},
      {"\xFF\xFE" "a\0\x19\x02"s, true, "a\xC8\x99", true},              // ș is U+0219
      {"\xFE\xFF\0a\x02\x19"s, true, "a\xC8\x99", true},
      {"\xFF\xFE" "=\0" "\x3D\xD8\x00\xDE"s, true, "=\xF0\x9F\x98\x80", true},  // a pair: U+1F600
      {"\xFF\xFE" "a\0b"s, true, "a", false},                          // an odd last byte
      {"\xFE\xFF\0a\xD8\0\0b"s, true, "a?b", false},                   // a lone high surrogate
      {"a\xC8\x99", false, "", true},
      {"", false, "", true},
  };
  for (const auto& c : cases) {
    std::string utf8;
    bool complete = !c.complete;
    EXPECT_EQ(DecodeMarkedText(c.bytes, utf8, &complete), c.marked) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(complete, c.complete) << c.utf8;
  }
}

}  // namespace
}  // namespace tarvo
