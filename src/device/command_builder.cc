/*
 * Turns a command text "code,data" into a copy of a catalogue command with its inputs filled, and
 * turns an answer's data field into that command's outputs. BuildCommand reads the numeric code,
 * or for an export_xml line the text before the first comma as a command name, and takes the data
 * after the first comma. It rewrites "^" and the written [\t] forms into the value separator,
 * drops one trailing separator, copies the catalogue description and hands the data to
 * FillInputParameters. FillAnswerParameters splits on commas, or on lines for code 149.
 * RedactCommandText masks passwords for display.
 */
#include "device/command_builder.h"

#include "common/text.h"
#include "device/catalogue.h"

namespace tarvo {

namespace {

// Separates input values in a command text; the tests write it "\b". FillAnswerParameters also
// uses it to hide commas in PLU names, then turns it back into a comma in each output.
constexpr char kValueSeparator = 0x08;

// "[\t]" with the letter t in either case, then bracket-TAB-bracket.
std::string ReplaceWrittenSeparators(std::string data) {
  data = ReplaceAll(data, "[\\t]", std::string(1, kValueSeparator));
  data = ReplaceAll(data, "[\\T]", std::string(1, kValueSeparator));
  return ReplaceAll(data, "[\t]", std::string(1, kValueSeparator));
}

std::string DataAfterFirstComma(const std::string& line) {
  size_t comma = line.find(',');
  // With no comma the data is empty, so "130" and "130," build the same command with no values.
  return comma == std::string::npos ? std::string() : line.substr(comma + 1);
}

// For a PLU read (107 with R, F or N) the name field may hold commas: up to
// the first LF, every comma after the seventh becomes 0x08.
std::string ProtectPluNameCommas(const std::string& data) {
  std::string out = data;
  // Counting stops at the first LF. In "P,12,0,A,5.50,0,0,APA, PLATA, 0.5L\n5941234,7,0,0" the 8th
  // and 9th commas, inside the name, become the separator. The comma after the LF stays, so Dept
  // still splits off.
  size_t end = out.find('\n');
  if (end == std::string::npos) end = out.size();
  int commas = 0;
  for (size_t i = 0; i < end; ++i) {
    if (out[i] != ',') continue;
    if (++commas > 7) out[i] = kValueSeparator;
  }
  return out;
}

// This execution's own copy of a description, its values empty.
std::optional<ComandaDatecs> CopyOf(const ComandaDatecs* description) {
  // A failed lookup gives none and keeps the error text the lookup set.
  if (description == nullptr) return std::nullopt;
  ComandaDatecs command = *description;
  // The copy is what gets filled; clearing it leaves earlier values out and the catalogue's
  // description untouched.
  ResetValues(command);
  return command;
}

}  // namespace

bool LooksLikeFPrintLine(const std::string& line) {
  std::string trimmed = Trim(line);
  // The length test also keeps an empty trimmed line from being indexed.
  return trimmed.size() > 15 && std::string("CFHIKLPSTXZ").find(trimmed[0]) != std::string::npos;
}

bool ReadCommandCodeFromLine(const std::string& line, std::string& code_text, std::string& error) {
  if (Trim(line).empty()) {
    error = "ReadCommandCodeFromLine| : Line is empty \n\t|Text=" + line;
    return false;
  }
  if (line.size() < 2) {
    error = "ReadCommandCodeFromLine| : Text length is < 2 not enough to read command \n\t|Text=" + line;
    return false;
  }
  // With no comma, find gives npos and substr takes the whole line: "130" reads as "130".
  code_text = line.substr(0, line.find(','));
  return true;
}

bool ReadCommandCodeFromLine(const std::string& line, int& code, std::string& error) {
  std::string code_text;
  code = 0;
  if (!ReadCommandCodeFromLine(line, code_text, error)) return false;
  if (!ParseInt32(code_text, code)) {
    // The code is reset so a caller never keeps a half-parsed value.
    code = 0;
    error = "ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=" + line;
    return false;
  }
  return true;
}

namespace {

// Steps of CommandBuilder after any conversion; a converted text keeps its
// "^" and never names its command by name.
std::optional<ComandaDatecs> BuildCommand(const std::string& line, bool from_fprint, std::string& error) {
  std::string command_name;
  // An export_xml line is looked up by the name before its first comma, and the numeric read below
  // is skipped.
  if (!from_fprint && Contains(line, "export_xml")) {
    std::string read_error;
    if (!ReadCommandCodeFromLine(line, command_name, read_error)) {
      error = "CommandBuilder|" + read_error;
      return std::nullopt;
    }
  }
  // A blank line builds the skip command, which RunBuiltCommand returns on without sending.
  if (Trim(line).empty()) return CopyOf(CommandWithCommandCode(kSkipCommandCode, error));
  int code = 0;
  if (command_name.empty()) {
    std::string read_error;
    if (!ReadCommandCodeFromLine(line, code, read_error)) {
      error = "CommandBuilder|" + read_error;
      return std::nullopt;
    }
  }
  std::string data = DataAfterFirstComma(line);
  // "^" separates only in a typed command text whose data is longer than 2 characters and does not
  // start with "PA". "5^7" gives 5 and 7, "5^" keeps its caret, and "PA^1^x" keeps every caret.
  // Converted texts skip this step.
  if (!from_fprint && data.size() > 2 && !StartsWith(data, "PA")) {
    data = ReplaceAll(data, "^", std::string(1, kValueSeparator));
  }
  data = ReplaceWrittenSeparators(data);
  // Only one trailing separator goes: "1\b\b" becomes "1\b", giving values "1" and "".
  if (!data.empty() && data.back() == kValueSeparator) data.pop_back();
  std::optional<ComandaDatecs> command = CopyOf(command_name.empty() ? CommandWithCommandCode(code, error)
                                                                     : CommandWithCommandName(command_name, error));
  if (!command) return std::nullopt;
  if (!FillInputParameters(*command, data, error)) return std::nullopt;
  return command;
}

}  // namespace

std::optional<ComandaDatecs> CommandBuilder(const std::string& line, std::string& error) {
  if (!Contains(line, "export_xml") && LooksLikeFPrintLine(line)) {
    error = "FPrint line conversion is not available";
    return std::nullopt;
  }
  return BuildCommand(line, false, error);
}

std::optional<ComandaDatecs> CommandBuilder(const ConvertedLine& line, std::string& error) {
  return BuildCommand(line.command_text, true, error);
}

std::string DeviceSafeText(std::string_view text, char kept_separator) {
  // Only the last occurrence is kept. Earlier ones are treated like any control byte, so
  // "NA\nME\n,1" with '\n' gives "NA ME\n,1".
  size_t kept_at = kept_separator != '\0' ? text.rfind(kept_separator) : std::string_view::npos;
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
    if (i == kept_at || (c >= 0x20 && c != 0x7F)) {
      safe += text[i];
    } else if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      safe += ' ';  // they part words; dropping them would join two
    }
  }
  return safe;
}

bool FillInputParameters(ComandaDatecs& command, const std::string& data, std::string& error) {
  if (data.empty()) return true;
  // Values fill inputs by position. The first value beyond the last input fails the fill, after
  // earlier inputs were already set.
  std::vector<std::string> values = Split(data, kValueSeparator);
  for (size_t i = 0; i < values.size(); ++i) {
    std::string index_error;
    CommandParameter* input = command.inputs.ParameterWithIndex(i, index_error);
    if (input == nullptr) {
      error = "Input " + command.name + " " + index_error;
      return false;
    }
    // Only the first value may keep the command's InnerSeparator. In a later value of 53, a tab
    // becomes a blank.
    input->value = DeviceSafeText(values[i], i == 0 ? command.InnerSeparator : '\0');
  }
  return true;
}

bool FillAnswerParameters(ComandaDatecs& command, const std::string& answer_data, std::string& error) {
  if (answer_data.empty()) return true;  // no fields, as with input data
  std::string data = answer_data;
  if (command.code == 107) {
    // The mode is the first character of the input "Command": R, F and N read a PLU, while "PA"
    // answers split plainly.
    std::string mode = command.InputValue("Command");
    if (!mode.empty() && (mode[0] == 'R' || mode[0] == 'F' || mode[0] == 'N')) data = ProtectPluNameCommas(data);
  }
  // For 149, commas in a header line stay within its one field.
  std::vector<std::string> fields = command.code == 149 ? SplitLines(data) : Split(data, ',');
  for (size_t i = 0; i < fields.size(); ++i) {
    // Extra fields are skipped only with IgnoreExtraAnswerFields. Otherwise the first field beyond
    // the outputs fails with the index error.
    if (i >= command.outputs.Size() && command.IgnoreExtraAnswerFields) continue;
    std::string index_error;
    CommandParameter* output = command.outputs.ParameterWithIndex(i, index_error);
    if (output == nullptr) {
      error = command.name + " " + index_error;
      return false;
    }
    output->value = ReplaceAll(fields[i], std::string(1, kValueSeparator), ",");
  }
  return true;
}

std::string RedactCommandText(const std::string& line) {
  int code = 0;
  std::string ignored;
  // A line whose code does not read is shown unchanged.
  if (!ReadCommandCodeFromLine(line, code, ignored)) return line;
  if (code != 48 && code != 96 && code != 104) return line;
  if (line.find(',') == std::string::npos) return line;
  // Keeps "code," and masks all the data: "48,1\b4321" becomes "48,***".
  return line.substr(0, line.find(',') + 1) + "***";
}

}  // namespace tarvo
