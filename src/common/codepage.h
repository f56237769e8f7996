// Conversion between the program's internal UTF-8 text and the device code
// page (Windows-1250, Romanian). Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// UTF-8 to Windows-1250. The comma-below letters (ș ț) become the cedilla
// letters the code page has; other characters it cannot hold become their
// closest ASCII form, or "?" when there is none. Invalid UTF-8 bytes become "?".
std::string Utf8ToDevice(std::string_view utf8);

// Windows-1250 to UTF-8. The five unassigned bytes become "?".
std::string DeviceToUtf8(std::string_view device_bytes);

bool IsValidUtf8(std::string_view text);

// Number of characters (code points) in valid UTF-8 text.
size_t Utf8Length(std::string_view text);

// The first max_chars characters, never splitting a sequence.
std::string Utf8Prefix(std::string_view text, size_t max_chars);

}  // namespace tarvo
