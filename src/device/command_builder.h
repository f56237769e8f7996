// From a command text ("code,value\bvalue...") to a copy of a catalogue
// command with its inputs filled, and from an answer's data field to its
// outputs.
//
// Thread contract: the functions work on values the caller owns and only
// read the catalogue, so any thread may call them. SetFPrintConverter runs at
// start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/amount.h"
#include "device/catalogue.h"

namespace tarvo {

class Tserial;

// Receipt lines in the FPrint language are converted into command texts by
// the receipt driver; the device layer only knows the hook.
using FPrintConverter = std::function<bool(Tserial* port, const std::string& line, std::string& command_text,
                                           Amount& first_amount, Amount& second_amount, std::string& error)>;
void SetFPrintConverter(FPrintConverter converter);

// An FPrint line: trimmed longer than 15 characters, starting with one of
// C F H I K L P S T X Z.
bool LooksLikeFPrintLine(const std::string& line);

bool ReadCommandCodeFromLine(const std::string& line, std::string& code_text, std::string& error);
// The same, with the code as a number.
bool ReadCommandCodeFromLine(const std::string& line, int& code, std::string& error);

// The command the line names, copied from the catalogue with its inputs
// filled; none, with the error text, when the line does not build.
std::optional<ComandaDatecs> CommandBuilder(Tserial* port, const std::string& line, Amount& first_amount,
                                            Amount& second_amount, std::string& error);
std::optional<ComandaDatecs> CommandBuilder(Tserial* port, const std::string& line, std::string& error);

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
