// Turns the JSON body of a print request ({"syntax": ..., "commands": [...]})
// into the FPrint lines of a job file. "fprint" requests are taken as
// written; "simplu" requests may hold Brannic lines, which are rewritten into
// FPrint first. Either way every line of the result is an FPrint line (or
// empty), since the scan loop reads the job file as FPrint.
//
// A JSON null element of "commands" counts as a missing command
// ("commands[i] is NULL"); any other non-string element is "must be a string".
//
// Thread contract: stateless; HTTP connection threads call these at once.
// ConvertSimpluLines goes through the Brannic converter, whose failures are
// written to the error log under that log's own lock.
#pragma once

#include <string>
#include <vector>

#include "http/json_envelope.h"

namespace tarvo {

// lines receives the job's lines, syntax the trimmed lower-case syntax name.
bool ConvertPrintRequest(const JsonValue* request, std::vector<std::string>* lines, std::string& syntax,
                         std::string& error);

// The non-empty trimmed texts of the "commands" array, in order.
bool ExtractCommands(const JsonValue* request, std::vector<std::string>* lines, std::string& error);

// Every line must be blank or an FPrint line; the first that is neither is
// named with its number, counted from 1.
bool ValidateFPrintLines(const std::vector<std::string>* lines, std::string& error);

// Rewrites each Brannic line in place; FPrint lines and lines the converter
// cannot take stay as they are, for the validation to judge.
void ConvertSimpluLines(std::vector<std::string>& lines);

}  // namespace tarvo
