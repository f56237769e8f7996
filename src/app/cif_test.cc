#include "app/cif.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(IsValidCif, ControlDigitRule) {
  struct Case {
    const char* text;
    bool valid;
    const char* digits;
  };
  const Case cases[] = {
      {"18547290", true, "18547290"},     // control 0 from a sum giving 10
      {"RO 18547290", true, "18547290"},  // prefix and blanks do not count
      {"18547291", false, "18547291"},
      {"14399840", true, "14399840"},
      {"1234567890", false, "1234567890"},
      {"1234567897", true, "1234567897"},
      {"1234", false, "1234"},               // too short
      {"12345678901", false, "12345678901"},  // too long
      {"", false, ""},
      {"CUI: R0-14.399.840", true, "014399840"},  // "R0" holds a zero, which counts
  };
  for (const Case& c : cases) {
    std::string digits;
    EXPECT_EQ(IsValidCif(c.text, &digits), c.valid) << c.text;
    EXPECT_EQ(digits, c.digits) << c.text;
  }
}

}  // namespace
}  // namespace tarvo
