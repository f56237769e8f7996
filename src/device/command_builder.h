// From a command text ("code,value\bvalue...") to a copy of a catalogue
// command with its inputs filled, and from an answer's data field to its
// outputs.
//
// Thread contract: the functions work on values the caller owns and only
// read the catalogue, so any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/catalogue.h"

namespace tarvo {

// A receipt line in the FPrint language, converted into a command text by
// the receipt layer before the device layer sees it. A converted text never
// uses "^" as a separator, and errors name the line as it was written.
struct ConvertedLine {
  std::string line;          // as written
  std::string command_text;  // "code,data"; empty for a line that sends nothing
};

// An FPrint line: trimmed longer than 15 characters, starting with one of
// C F H I K L P S T X Z.
bool LooksLikeFPrintLine(const std::string& line);

bool ReadCommandCodeFromLine(const std::string& line, std::string& code_text, std::string& error);
// The same, with the code as a number.
bool ReadCommandCodeFromLine(const std::string& line, int& code, std::string& error);

// The command a command text names, copied from the catalogue with its
// inputs filled; none, with the error text, when the text does not build.
// An FPrint line is refused ("FPrint line conversion is not available"):
// only the receipt layer converts those, into a ConvertedLine.
std::optional<ComandaDatecs> CommandBuilder(const std::string& line, std::string& error);
std::optional<ComandaDatecs> CommandBuilder(const ConvertedLine& line, std::string& error);

// Text as the device may receive it: no byte below 0x20 and no DEL, which the
// device would print or take for framing. Line breaks and tabs become a blank,
// the other control bytes are dropped. kept_separator, when given, survives at
// its last place: the device reads the value in two parts there (the name and
// barcode of an article, the text and mode of a payment).
std::string DeviceSafeText(std::string_view text, char kept_separator = '\0');

// Input values are made device-safe here, whatever built the command text.
bool FillInputParameters(ComandaDatecs& command, const std::string& data, std::string& error);
bool FillAnswerParameters(ComandaDatecs& command, const std::string& data, std::string& error);

// A command text safe to show or log: the data of commands that carry a
// password (open receipt, reset operator, VAT programming) is masked.
std::string RedactCommandText(const std::string& line);

}  // namespace tarvo
