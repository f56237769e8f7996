// Passes over a whole receipt's lines before it is checked: long free-text
// lines are split and wrapped, and discount lines are attached to the sale or
// subtotal line they modify. Pure functions over the list they are given.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// Free-text lines with second or third texts become one line per text, then
// WrapTextLines runs.
void SplitTextLines(std::vector<std::string>& lines);
// Free-text lines of 28 characters or more become 28-character lines.
void WrapTextLines(std::vector<std::string>& lines);
// Every discount line is appended to the latest sale or subtotal line before it.
void AttachDiscountLines(std::vector<std::string>& lines);

}  // namespace tarvo
