#include "http/print_request.h"

#include "common/text.h"
#include "receipt/brannic.h"
#include "receipt/fprint.h"

namespace tarvo {

bool ConvertPrintRequest(const JsonValue* request, std::vector<std::string>* lines, std::string& syntax,
                         std::string& error) {
  if (request == nullptr) {
    error = "JSON root object is NULL";
    return false;
  }
  if (lines == nullptr) {
    error = "Output FPrint list is NULL";
    return false;
  }
  lines->clear();
  // ASCII lower case: the syntax names are plain ASCII words.
  syntax = JsonGetString(request, "syntax", "");
  for (char& c : syntax) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (syntax.empty()) {
    error = "Missing required field: syntax";
    return false;
  }
  if (syntax == "fprint") return ExtractCommands(request, lines, error) && ValidateFPrintLines(lines, error);
  if (syntax == "simplu") {
    if (!ExtractCommands(request, lines, error)) return false;
    ConvertSimpluLines(*lines);
    if (!ValidateFPrintLines(lines, error)) {
      error = "Simplu conversion failed. " + error;
      return false;
    }
    return true;
  }
  if (syntax == "tarvo") {
    error = "Tarvo syntax conversion is not implemented yet";
    return false;
  }
  error = "Invalid syntax. Allowed values are: fprint, simplu, tarvo";
  return false;
}

bool ExtractCommands(const JsonValue* request, std::vector<std::string>* lines, std::string& error) {
  if (request == nullptr) {
    error = "JSON root object is NULL";
    return false;
  }
  if (lines == nullptr) {
    error = "Output command list is NULL";
    return false;
  }
  lines->clear();
  const JsonValue* commands = JsonGetArray(request, "commands");
  if (commands == nullptr) {
    error = "Missing or invalid field: commands. Expected JSON array.";
    return false;
  }
  if (commands->empty()) {
    error = "commands array is empty";
    return false;
  }
  for (size_t i = 0; i < commands->size(); ++i) {
    const JsonValue& command = (*commands)[i];
    if (command.is_null() || command.is_discarded()) {
      error = "commands[" + std::to_string(i) + "] is NULL";
      return false;
    }
    if (!command.is_string()) {
      error = "commands[" + std::to_string(i) + "] must be a string";
      return false;
    }
    // Control characters go with the blanks, as FPrint trimming does, so a
    // stray one never reaches the job file on a line of its own.
    std::string line = TrimFPrint(command.get_ref<const std::string&>());
    // The job file holds one receipt line per line: a break inside a
    // command would add lines the client never sent as commands (a Z, say).
    if (line.find_first_of("\r\n") != std::string::npos) {
      error = "commands[" + std::to_string(i) + "] holds a line break; send each receipt line as a command of its own";
      return false;
    }
    if (!line.empty()) lines->push_back(std::move(line));
  }
  if (lines->empty()) {
    error = "commands array does not contain any non-empty command";
    return false;
  }
  return true;
}

bool ValidateFPrintLines(const std::vector<std::string>* lines, std::string& error) {
  if (lines == nullptr) {
    error = "FPrint command list is NULL";
    return false;
  }
  if (lines->empty()) {
    error = "FPrint command list is empty";
    return false;
  }
  for (size_t i = 0; i < lines->size(); ++i) {
    std::string trimmed = TrimFPrint((*lines)[i]);
    if (trimmed.empty() || FPrintLineKind(trimmed)) continue;
    error = "Line " + std::to_string(i + 1) + " is not a valid FPrint command: " + trimmed;
    return false;
  }
  return true;
}

// The service writes nothing to the logs while it serves a request.
void ConvertSimpluLines(std::vector<std::string>& lines) { ConvertBrannicLines(lines, /*log_failures=*/false); }

}  // namespace tarvo
