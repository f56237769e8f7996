/*
 * Tests Amount's parsing, its three text forms and the rounding helpers against hand-worked
 * values, each case checked down to ten-thousandths.
 */
#include "common/amount.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Parses a literal the tests take as valid; a refused text marks the test failed but still returns
// the zero default, so the comparison that follows also reports.
Amount A(const char* text) {
  Amount value;
  EXPECT_TRUE(Amount::Parse(text, value)) << text;
  return value;
}

TEST(Amount, ParsesDecimalTexts) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ten_thousandths;
  } cases[] = {
      {"5", true, 50000},        {"-0.5", true, -5000},   {"+12.345", true, 123450}, {"12.", true, 120000},
      {".25", true, 2500},       {"0.00005", true, 1},    {"-0.00005", true, -1},    {"0.00004", true, 0},
      {"", false, 0},            {"-", false, 0},         {".", false, 0},           {" 5", false, 0},
      {"5 ", false, 0},          {"1,5", false, 0},       {"1e3", false, 0},         {"1.2.3", false, 0},
      {"9999999999999999999", false, 0}, {"abc", false, 0},
  };
  // From the table: "0.00005" is exactly half a ten-thousandth and rounds away from zero to 1, its
  // negative to -1, while "0.00004" is below half and becomes 0.
  for (const auto& c : cases) {
    Amount value;
    EXPECT_EQ(Amount::Parse(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value.ten_thousandths, c.ten_thousandths) << c.text;
    }
  }
  EXPECT_FALSE(Amount::IsValid("-1", /*not_negative=*/true));
  EXPECT_TRUE(Amount::IsValid("0", /*not_negative=*/true));
}

TEST(Amount, TextFormsRoundHalfAwayFromZero) {
  struct Case {
    const char* value;
    const char* two;
    const char* three;
    const char* plain;
  } cases[] = {
      {"5", "5.00", "5.000", "5"},          {"-0.5", "-0.50", "-0.500", "-0.5"},
      {"12.345", "12.35", "12.345", "12.345"}, {"-12.345", "-12.35", "-12.345", "-12.345"},
      {"0.0049", "0.00", "0.005", "0.0049"}, {"-0.0001", "0.00", "0.000", "-0.0001"},
      {"1000002", "1000002.00", "1000002.000", "1000002"}, {"0", "0.00", "0.000", "0"},
  };
  // For "-0.0001", two and three decimals both round to zero and print with no minus sign, while
  // Plain keeps all four decimals.
  for (const auto& c : cases) {
    Amount value = A(c.value);
    EXPECT_EQ(value.TwoDecimals(), c.two) << c.value;
    EXPECT_EQ(value.ThreeDecimals(), c.three) << c.value;
    EXPECT_EQ(value.Plain(), c.plain) << c.value;
  }
}

// Each product below is exact before its single rounding; the trailing comments give that exact
// value, e.g. 3.33 × 0.125 = 0.41625, which rounds to 0.42.
TEST(Amount, MoneyRoundingOfExactProducts) {
  EXPECT_EQ(RoundMoney(A("2.345")), A("2.35"));
  EXPECT_EQ(RoundMoney(A("-2.345")), A("-2.35"));
  EXPECT_EQ(RoundMoney(A("2.3449")), A("2.34"));
  EXPECT_EQ(RoundMoneyOfProduct(A("2.50"), A("2")), A("5"));
  EXPECT_EQ(RoundMoneyOfProduct(A("3.33"), A("0.125")), A("0.42"));     // 0.41625
  EXPECT_EQ(RoundMoneyOfProduct(A("-1.99"), A("0.335")), A("-0.67"));   // -0.66665
  EXPECT_EQ(RoundMoneyOfProduct(A("0.01"), A("0.499")), A("0"));        // 0.00499
  EXPECT_EQ(Multiply(A("1.2345"), A("1.1")), A("1.358"));               // 1.35795
  EXPECT_EQ(Divide(A("250"), A("100")), A("2.5"));
  EXPECT_EQ(Divide(A("10"), A("3"), 4), A("3.3333"));
  // In ten-thousandths the next product is 8999999999999900 × 10000 = 9 × 10^19 before scaling
  // back, already past int64, so that check covers values beyond its range.
  EXPECT_EQ(Divide(A("-2"), A("3")), A("-0.67"));
  // Large values stay exact.
  EXPECT_EQ(RoundMoneyOfProduct(A("899999999999.99"), A("1")), A("899999999999.99"));
}

}  // namespace
}  // namespace tarvo
