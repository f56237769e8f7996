/*
 * Builds and writes the two files that follow a printed receipt. AnswerFactsFor takes the last
 * command's answer block and, only for the close-receipt command, its two receipt numbers.
 * AnswerFactsForClosedReceipt copies that command from the catalogue, fills in the given numbers
 * and passes the copy through AnswerFactsFor. AnswerFileText joins the facts into CR LF lines, and
 * WriteAnswerFile stores them under the input's name. WriteOutFile loads the printed lines, drops
 * the record lines and writes them as the ".out" copy with filled headers.
 */
#include "receipt/answer_file.h"

#include "common/atomic_file.h"
#include "common/file_group.h"
#include "common/text.h"
#include "device/answer_text.h"
#include "device/catalogue.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_record.h"
#include "receipt/scan_folder.h"

namespace tarvo {

namespace {

// Only a command with this code gives the answer file its SlipNumber and nFNum lines.
constexpr int kCloseFiscalReceiptCode = 56;
// The placeholder that OutFileText replaces wherever it occurs in a line, so a line may have
// several.
constexpr std::string_view kEmptyHeader = ",______,_,__;";

// The receipt numbers are written as whole numbers; anything else as 0.
std::string WholeNumber(const std::string& text) {
  int value = 0;
  // Trimmed, then parsed: "0012" gives "12", " 12 " gives "12" and "x7" gives "0".
  if (!ParseInt32(Trim(text), value)) return "0";
  return std::to_string(value);
}

std::string NextZNumber(const std::optional<std::string>& last_z) {
  int value = 0;
  // Missing or unparseable gives "0"; otherwise the next Z, so "4" gives "5" and a device with no
  // Z yet ("0") gives "1".
  if (!last_z || !ParseInt32(Trim(*last_z), value)) return "0";
  return std::to_string(value + 1);
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  // The last line also ends in CR LF; an empty list gives an empty text.
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

AnswerFileFacts AnswerFactsFor(const ComandaDatecs* last_command) {
  AnswerFileFacts facts;
  // With no command the answer has no block and no receipt numbers, only the serial and Z lines.
  if (last_command == nullptr) return facts;
  facts.answer_block = AnswerText(*last_command);
  // Other commands with outputs of the same names still give no numbers.
  if (last_command->code == kCloseFiscalReceiptCode) {
    facts.slip_number = last_command->OutputValue("Allreceipt");
    facts.fiscal_number = last_command->OutputValue("FiscReceipt");
  }
  return facts;
}

AnswerFileFacts AnswerFactsForClosedReceipt(int slip_number, int fiscal_number) {
  std::string error;
  const ComandaDatecs* description = CommandWithCommandCode(kCloseFiscalReceiptCode, error);
  // A failed catalogue lookup gives empty facts, and its error text is dropped.
  if (description == nullptr) return {};
  ComandaDatecs close = *description;
  // The copy is cleared before the two numbers are set, so no other output keeps a value.
  ResetValues(close);
  for (auto& output : close.outputs.Parameters()) {
    if (output.name == "Allreceipt") output.value = std::to_string(slip_number);
    if (output.name == "FiscReceipt") output.value = std::to_string(fiscal_number);
  }
  return AnswerFactsFor(&close);
}

std::string AnswerFileText(const AnswerFileFacts& facts) {
  std::vector<std::string> lines;
  if (!facts.answer_block.empty()) {
    std::string block = ReplaceAll(facts.answer_block, "\r\n", "\n");
    // Dropping the final newline keeps the split from adding an empty last line.
    if (EndsWith(block, "\n")) block.pop_back();
    lines = Split(block, '\n');
  }
  if (facts.slip_number) lines.push_back("SlipNumber=" + WholeNumber(*facts.slip_number));
  if (facts.fiscal_number) lines.push_back("nFNum=" + WholeNumber(*facts.fiscal_number));
  lines.push_back("DeviceSerial=" + facts.device_serial);
  lines.push_back("nZrep=" + NextZNumber(facts.last_z_number));
  return JoinCrLf(lines);
}

bool WriteAnswerFile(const std::filesystem::path& answer_folder, const std::string& input_name,
                     const AnswerFileFacts& facts, std::string& error) {
  // The answer has the input file's name, in the answer folder; a folder that does not exist makes
  // the write fail.
  return WriteFileAtomically(answer_folder / input_name, AnswerFileText(facts), kScanFileMode, GroupOf(answer_folder),
                             error);
}

std::string OutFileText(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // The digit is the 1-based position modulo 10: the 1st line gets 1, the 10th gets 0, the 11th
    // gets 1.
    std::string filled = ",001111," + std::to_string((i + 1) % 10) + ",Ok;";
    out.push_back(ReplaceAll(lines[i], kEmptyHeader, filled));
  }
  return JoinCrLf(out);
}

std::filesystem::path OutFilePath(const std::filesystem::path& scan_folder, const std::string& input_name) {
  std::filesystem::path name(input_name);
  // Compared without regard to case, so ".OUT" is refused too.
  if (EqualsIgnoreCaseAscii(name.extension().string(), ".out")) return {};
  // Only the last extension changes: "x.y.inp" gives "x.y.out", and "x" gives "x.out".
  return scan_folder / name.replace_extension(".out");
}

bool WriteOutFile(const std::filesystem::path& printed_file, const std::filesystem::path& scan_folder,
                  std::string& error) {
  std::filesystem::path out_path = OutFilePath(scan_folder, printed_file.filename().string());
  // An input with no ".out" name is skipped, and that counts as success.
  if (out_path.empty()) return true;
  std::vector<std::string> lines;
  if (!LoadReceiptLines(printed_file.string(), lines, error)) return false;
  // The positions used for the header digits are counted after the record lines are removed.
  return WriteFileAtomically(out_path, OutFileText(WithoutRecordLines(lines)), kScanFileMode, GroupOf(scan_folder),
                             error);
}

}  // namespace tarvo
