// Conversion of the device's Windows-1250 bytes to UTF-8 for the paper roll and the
// control interface. Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace devsim {

// Bytes without a character in the code page become U+FFFD.
std::string Cp1250ToUtf8(std::string_view bytes);

// The inverse for text the device sends back; characters outside the code page become '?'.
std::string Utf8ToCp1250(std::string_view utf8);

}  // namespace devsim
