/*
 * Fixed-point conversion and rounding. ParseScaled reads a decimal string into an integer scaled
 * by 10^decimals, and FormatScaled writes one back. DivideRounded rounds half away from zero;
 * LineValue and PercentOf use it to drop the extra scale of a product.
 */
#include "decimal.h"

#include <limits>

namespace devsim {

std::optional<std::int64_t> ParseScaled(std::string_view text, int decimals) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Each multiply by ten is preceded by a check against max/100, so value*10+9 can never overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
  std::int64_t value = 0;
  // A value of -1 means no decimal point has been seen yet.
  int fraction_digits = -1;
  bool any_digit = false;
  for (char c : text) {
    if (c == '.') {
      if (fraction_digits >= 0) return std::nullopt;
      fraction_digits = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // With decimals 2, "1.234" fails at its third fraction digit.
    if (fraction_digits >= 0 && ++fraction_digits > decimals) return std::nullopt;
    if (value > kLimit) return std::nullopt;
    value = value * 10 + (c - '0');
    any_digit = true;
  }
  // Rejects text with no digits at all, such as "." or "-.".
  if (!any_digit) return std::nullopt;
  // Scales up the missing fraction digits. For example, "12.5" with decimals 2 reads as 125 with
  // one fraction digit, and one more multiply gives 1250.
  for (int i = fraction_digits < 0 ? 0 : fraction_digits; i < decimals; ++i) {
    if (value > kLimit) return std::nullopt;
    value *= 10;
  }
  return negative ? -value : value;
}

std::string FormatScaled(std::int64_t value, int decimals) {
  // Negating in unsigned arithmetic also handles the most negative int64 value.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
  std::string digits = std::to_string(magnitude);
  const size_t fraction = static_cast<size_t>(decimals);
  // Padding keeps at least one integer digit. For example, 5 with 2 decimals becomes "005" and
  // then "0.05".
  if (digits.size() <= fraction) digits = std::string(fraction + 1 - digits.size(), '0') + digits;
  std::string text = value < 0 ? "-" : "";
  text += digits.substr(0, digits.size() - fraction);
  if (fraction > 0) text += "." + digits.substr(digits.size() - fraction);
  return text;
}

std::int64_t DivideRounded(std::int64_t numerator, std::int64_t denominator) {
  std::int64_t magnitude = numerator < 0 ? -numerator : numerator;
  // For example, -15 / 10 takes magnitude 15, computes (15 + 5) / 10 = 2, and returns -2.
  std::int64_t rounded = (magnitude + denominator / 2) / denominator;
  return numerator < 0 ? -rounded : rounded;
}

// Price 250 bani times quantity 1500 thousandths gives 375000 / 1000 = 375 bani.
std::int64_t LineValue(std::int64_t price, std::int64_t quantity) {
  return DivideRounded(price * quantity, 1000);
}

std::int64_t PercentOf(std::int64_t amount, std::int64_t percent) {
  // 10000 bani at 1900 (19.00%) gives 19000000 / 10000 = 1900 bani.
  return DivideRounded(amount * percent, 10000);
}

}  // namespace devsim
