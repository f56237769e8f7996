#include "common/text.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Text, SplitKeepsEmptyParts) {
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a,", ','), (std::vector<std::string>{"a", ""}));
}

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
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(Text, TrimAndReplace) {
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(ReplaceAll("a[\\t]b[\\t]", "[\\t]", "\b"), "a\bb\b");
  EXPECT_EQ(ToUpperAscii("serialComPort\xC4\x83"), "SERIALCOMPORT\xC4\x83");
}

}  // namespace
}  // namespace tarvo
