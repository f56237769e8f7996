// From a command text ("code,value\bvalue...") to a catalogue command with its
// inputs filled, and from an answer's data field to its outputs.
//
// Thread contract: the functions fill the shared catalogue commands, so the
// caller holds the device lock (or, for the port search, runs while the
// driver is stopped). SetFPrintConverter runs at start-up.
#pragma once

#include <functional>
#include <string>

#include "common/amount.h"

namespace tarvo {

class Tserial;
struct ComandaDatecs;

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

ComandaDatecs* CommandBuilder(Tserial* port, const std::string& line, Amount& first_amount,
                              Amount& second_amount, std::string& error);
ComandaDatecs* CommandBuilder(Tserial* port, const std::string& line, std::string& error);

bool FillInputParameters(ComandaDatecs& command, const std::string& data, std::string& error);
bool FillAnswerParameters(ComandaDatecs& command, const std::string& data, std::string& error);

// A command text safe to show or log: the data of commands that carry a
// password (open receipt, reset operator, VAT programming) is masked.
std::string RedactCommandText(const std::string& line);

}  // namespace tarvo
