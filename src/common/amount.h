// Money, quantities and percentages as fixed-point numbers with four decimals
// (a signed count of ten-thousandths); never floating point. Results that
// need more precision (products, shares) are computed exactly and rounded
// once, half away from zero. A plain value type, safe anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

struct Amount {
  int64_t ten_thousandths = 0;

  static constexpr int64_t kScale = 10000;
  static constexpr Amount FromTenThousandths(int64_t value) { return Amount{value}; }
  static constexpr Amount FromWhole(int64_t value) { return Amount{value * kScale}; }

  // A decimal number: optional sign, digits, optional "." and digits ("5",
  // "-0.5", "12.", ".25"). Decimals beyond the fourth are rounded half away
  // from zero. Blanks, exponents, thousands separators and values beyond
  // +-900 billion are refused.
  static bool Parse(std::string_view text, Amount& value);
  static bool IsValid(std::string_view text, bool not_negative = false);
  // The amount of a text with blanks around it; zero when it is not one.
  static Amount ParseOrZero(std::string_view text);

  std::string TwoDecimals() const;    // "5.00", "-0.50"
  std::string ThreeDecimals() const;  // "2.000"
  std::string Plain() const;          // "5", "-0.5", "12.345"

  bool IsZero() const { return ten_thousandths == 0; }
  bool IsNegative() const { return ten_thousandths < 0; }
  bool IsWhole() const { return ten_thousandths % kScale == 0; }
  int64_t Whole() const { return ten_thousandths / kScale; }
  Amount Abs() const { return Amount{ten_thousandths < 0 ? -ten_thousandths : ten_thousandths}; }

  friend constexpr bool operator==(Amount, Amount) = default;
  friend constexpr auto operator<=>(Amount, Amount) = default;
  friend constexpr Amount operator+(Amount a, Amount b) { return Amount{a.ten_thousandths + b.ten_thousandths}; }
  friend constexpr Amount operator-(Amount a, Amount b) { return Amount{a.ten_thousandths - b.ten_thousandths}; }
  friend constexpr Amount operator-(Amount a) { return Amount{-a.ten_thousandths}; }
};

// The exact value numerator / denominator rounded half away from zero to the
// given number of decimals (0 to 4). denominator != 0.
Amount RoundRatio(__int128 numerator, __int128 denominator, int decimals);

// Rounded to two decimals, half away from zero.
Amount RoundMoney(Amount value);
// The exact product a × b, rounded to two decimals.
Amount RoundMoneyOfProduct(Amount a, Amount b);
// The exact product a × b, rounded to four decimals.
Amount Multiply(Amount a, Amount b);
// a / divisor, rounded to the given decimals (2 unless told).
Amount Divide(Amount a, Amount divisor, int decimals = 2);

}  // namespace tarvo
