// Comparing the program's version with the one the update service offers.
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace tarvo {

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`. Both are
// trimmed, then compared field by field at the dots: fields of digits as
// numbers (so 1.99 is older than 1.281), anything else as text; a missing
// field counts as 0 (1.281 and 1.281.0 are the same version).
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tarvo
