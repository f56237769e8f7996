// Small text helpers shared by every subsystem. All functions are pure and
// safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Blanks are spaces, tabs, CR and LF (what INI and list readers trim).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII upper case; bytes of UTF-8 sequences are left as they are.
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// Upper case of UTF-8 text for the letters a receipt may carry: ASCII, Latin-1
// and Latin Extended-A (every letter of Windows-1250, so ă â î ş ţ and the
// rest of Central Europe) and the Romanian comma-below ș ț. Anything else,
// invalid bytes included, is kept as it is.
std::string ToUpperUtf8(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool Contains(std::string_view text, std::string_view part);

// Splits at every separator; "a,,b" gives three parts, "" gives one empty part.
std::vector<std::string> Split(std::string_view text, char separator);

// Lines ending with CR LF, LF or CR; a last line without an end counts
// when it is not empty.
std::vector<std::string> SplitLines(std::string_view text);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// A byte below 0x20 or DEL: nothing a name, path or address typed on one
// line should hold.
bool HasControlCharacter(std::string_view text);

// Strict decimal integer: optional sign, digits only, no blanks, fits in int32.
bool ParseInt32(std::string_view text, int& value);

}  // namespace tarvo
