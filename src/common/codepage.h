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

// UTF-16 (little- or big-endian, without its byte-order mark) to UTF-8. An
// unpaired surrogate or a last odd byte becomes "?"; complete, when given,
// says whether the text converted without one.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian, bool* complete = nullptr);

// Text that opens with a byte-order mark (UTF-8, UTF-16 LE or BE) as UTF-8
// without the mark; false, with utf8 untouched, when it has none. complete
// as for Utf16ToUtf8 (always true for UTF-8).
bool DecodeMarkedText(std::string_view bytes, std::string& utf8, bool* complete = nullptr);

// Number of characters (code points) in valid UTF-8 text.
size_t Utf8Length(std::string_view text);

// The first max_chars characters, never splitting a sequence.
std::string Utf8Prefix(std::string_view text, size_t max_chars);

}  // namespace tarvo
