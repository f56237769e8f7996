// What the program accepts as an e-mail address, and when two addresses are
// the same recipient. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// Not blank, something before the first "@", and a last "." after the "@"
// that is not the last character. Positions are those of the text as typed,
// blanks included, as the address box shows it. Besides, no control
// character anywhere, and no blank or bracket between the first and the
// last character that is not a blank.
bool IsValidEmailAddress(std::string_view text);

// Two addresses name the same recipient when they match trimmed and upper-cased.
std::string EmailAddressKey(std::string_view address);
bool SameEmailAddress(std::string_view a, std::string_view b);

}  // namespace tarvo
