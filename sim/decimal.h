// Fixed-point decimal numbers as the device reads and prints them: money in bani
// (hundredths), quantities in thousandths, percentages in hundredths of a percent.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

// Parses "[+-]digits[.digits]" with at most `decimals` fraction digits into the value
// scaled by 10^decimals. Anything else (blanks, a comma, too many decimals, overflow)
// gives nothing: the device refuses numbers it cannot hold exactly.
std::optional<std::int64_t> ParseScaled(std::string_view text, int decimals);

// The value with exactly `decimals` fraction digits, "-" for negatives.
std::string FormatScaled(std::int64_t value, int decimals);

// numerator / denominator rounded half away from zero (denominator > 0).
std::int64_t DivideRounded(std::int64_t numerator, std::int64_t denominator);

// Line value in bani of a price in bani times a quantity in thousandths.
std::int64_t LineValue(std::int64_t price, std::int64_t quantity);

// Share in bani of `percent` (hundredths of a percent) of `amount` bani.
std::int64_t PercentOf(std::int64_t amount, std::int64_t percent);

inline std::string FormatMoney(std::int64_t bani) { return FormatScaled(bani, 2); }

}  // namespace devsim
