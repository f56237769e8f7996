// The Romanian fiscal code (CUI) check used by the manual client-code panel
// and to pick the shop's code out of the device header.
#pragma once

#include <string>

namespace tarvo {

// True when the digits of `text` (everything else is ignored) form a code of
// 5 to 10 digits whose last digit is the control digit; `digits` receives them.
bool IsValidCif(const std::string& text, std::string* digits = nullptr);

}  // namespace tarvo
