/*
 * Fixed-point amounts in ten-thousandths: parsed from decimal text, printed with 2, 3 or 4
 * decimals, and multiplied or divided with rounding. Every rounding goes through RoundRatio, which
 * reduces numerator/denominator to the requested decimals, half away from zero, and then rescales
 * the result to ten-thousandths. Intermediate values are __int128, so the product of two amounts
 * does not overflow before it is divided.
 */
#include "common/amount.h"

#include <cstdlib>

#include "common/text.h"

namespace tarvo {

namespace {

// Parse returns false as soon as the whole part passes this value.
constexpr int64_t kMaxWhole = 900000000000;  // keeps every product inside __int128 with room

// A zero or negative exponent gives 1.
__int128 Pow10(int exponent) {
  __int128 value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

std::string FixedText(Amount value, int decimals) {
  // Rounded to the wanted decimals first, then divided exactly: 12.3456 (123456) at 2 decimals
  // rounds to 123500, giving 1235 units and the text "12.35".
  Amount rounded = RoundRatio(value.ten_thousandths, Amount::kScale, decimals);
  int64_t units = rounded.ten_thousandths / static_cast<int64_t>(Pow10(4 - decimals));
  bool negative = units < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-units) : static_cast<uint64_t>(units);
  uint64_t divisor = static_cast<uint64_t>(Pow10(decimals));
  std::string text = std::to_string(magnitude / divisor);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % divisor);
    // The fraction is zero-padded: 1205 units at 2 decimals give "12" and "5", padded to "12.05".
    text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return negative ? "-" + text : text;
}

}  // namespace

bool Amount::Parse(std::string_view text, Amount& value) {
  size_t i = 0;
  bool negative = false;
  // At most one leading sign; only "-" makes the value negative.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t whole = 0;
  __int128 fraction = 0;
  int fraction_digits = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + (text[i] - '0');
    any_digit = true;
    // Checked after each digit, so whole never exceeds kMaxWhole*10+9 within int64.
    if (whole > kMaxWhole) return false;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      any_digit = true;
      // Only the first 18 fraction digits count; later digits are still accepted as part of the
      // text.
      if (fraction_digits < 18) {
        fraction = fraction * 10 + (text[i] - '0');
        ++fraction_digits;
      }
    }
  }
  // At least one digit is needed somewhere, so "." and "-" fail while ".5" and "5." pass; any
  // trailing character fails.
  if (!any_digit || i != text.size()) return false;
  __int128 total = static_cast<__int128>(whole) * Pow10(fraction_digits) + fraction;
  // For "1.23456": a total of 123456 over 10^5, rounded to 4 decimals, gives 12346
  // ten-thousandths.
  Amount magnitude = RoundRatio(total, Pow10(fraction_digits), 4);
  value = negative ? -magnitude : magnitude;
  return true;
}

bool Amount::IsValid(std::string_view text, bool not_negative) {
  Amount value;
  // Zero passes even when not_negative is set.
  return Parse(text, value) && !(not_negative && value.IsNegative());
}

Amount Amount::ParseOrZero(std::string_view text) {
  Amount value;
  // The text is trimmed first; unparseable text gives zero, so it cannot be told apart from "0".
  return Parse(Trim(text), value) ? value : Amount{};
}

std::string Amount::TwoDecimals() const { return FixedText(*this, 2); }
std::string Amount::ThreeDecimals() const { return FixedText(*this, 3); }

std::string Amount::Plain() const {
  std::string text = FixedText(*this, 4);
  size_t dot = text.find('.');
  size_t end = text.find_last_not_of('0');
  // Trailing zeros, and a dot left bare, are removed: "12.5000" becomes "12.5", and "12.0000"
  // becomes "12".
  text.erase(end == dot ? dot : end + 1);
  return text == "-0" ? "0" : text;
}

Amount RoundRatio(__int128 numerator, __int128 denominator, int decimals) {
  // The sign is moved to the numerator, so the rounding below only ever sees a positive
  // denominator.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  bool negative = numerator < 0;
  __int128 magnitude = negative ? -numerator : numerator;
  // Value in units of 10^-decimals, rounded half away from zero.
  __int128 scaled = magnitude * Pow10(decimals);
  // Adding half the denominator before the integer division rounds the magnitude half up: 5/2 at 0
  // decimals gives (10+2)/4 = 3.
  __int128 units = (2 * scaled + denominator) / (2 * denominator);
  // Rescaled to ten-thousandths; for example, 3 units at 0 decimals become 30000.
  int64_t result = static_cast<int64_t>(units * Pow10(4 - decimals));
  return Amount{negative ? -result : result};
}

Amount RoundMoney(Amount value) { return RoundRatio(value.ten_thousandths, Amount::kScale, 2); }

Amount RoundMoneyOfProduct(Amount a, Amount b) {
  // The product of two scaled values carries the scale twice, hence kScale squared as the
  // denominator.
  return RoundRatio(static_cast<__int128>(a.ten_thousandths) * b.ten_thousandths, Amount::kScale * Amount::kScale, 2);
}

Amount Multiply(Amount a, Amount b) {
  return RoundRatio(static_cast<__int128>(a.ten_thousandths) * b.ten_thousandths, Amount::kScale * Amount::kScale, 4);
}

Amount Divide(Amount a, Amount divisor, int decimals) {
  return RoundRatio(a.ten_thousandths, divisor.ten_thousandths, decimals);
}

}  // namespace tarvo
