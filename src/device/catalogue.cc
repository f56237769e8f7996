/*
 * Holds the process-wide command table and the parameter lists each description carries.
 * BuildCatalogue runs DefineAll once. Each Define call there turns name lists and attribute bits
 * into a ComandaDatecs and hands it to RegisterCommand, which refuses a repeated code. The lookups
 * return pointers into that table, and executions copy those descriptions before setting values.
 * Parameter lists are vectors searched linearly, with names compared without regard to ASCII case.
 */
#include "device/catalogue.h"

#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "common/text.h"
#include "config/log.h"

namespace tarvo {

// ---- CommandParameterList ----

void CommandParameterList::Add(std::string name, bool hidden) {
  // Values start empty, and the order of Add calls is the position order that ParameterWithIndex
  // and JoinedValues use.
  parameters_.push_back(CommandParameter{"", std::move(name), hidden});
}

CommandParameter* CommandParameterList::ParameterWithName(std::string_view name, std::string& error) {
  for (auto& parameter : parameters_) {
    // The first name that matches wins, so two names differing only in case resolve to the earlier
    // one.
    if (EqualsIgnoreCaseAscii(parameter.name, name)) return &parameter;
  }
  error = "CommandParameterList::ParameterWithName Name:" + std::string(name) + " not found";
  // The comparison with "Code" here is exact, so only that spelling skips the log.
  if (name != "Code") LogError(error);
  return nullptr;
}

CommandParameter* CommandParameterList::ParameterWithIndex(size_t index, std::string& error) {
  if (index < parameters_.size()) return &parameters_[index];
  // The size is cast to signed long before subtracting one, so an empty list reports MaxIndex=-1
  // rather than a wrapped unsigned value. A two-input list asked for index 2 reports MaxIndex=1.
  error = " CommandParameterList::ParameterWithIndex Index:" + std::to_string(index) +
          " and MaxIndex=" + std::to_string(static_cast<long>(parameters_.size()) - 1);
  LogError(error);
  return nullptr;
}

std::string CommandParameterList::JoinedValues() const {
  std::string joined;
  for (size_t i = 0; i < parameters_.size(); ++i) {
    // A comma goes before every value but the first, so n values give n-1 commas even when all are
    // empty: five empty inputs join to ",,,,".
    if (i > 0) joined += ',';
    joined += parameters_[i].value;
  }
  return joined;
}

bool CommandParameterList::Has(std::string_view name) const {
  for (const auto& parameter : parameters_) {
    if (EqualsIgnoreCaseAscii(parameter.name, name)) return true;
  }
  return false;
}

// Empty text stands both for a missing name and for an empty value; Has tells the two apart.
std::string CommandParameterList::ValueOf(std::string_view name) const {
  for (const auto& parameter : parameters_) {
    if (EqualsIgnoreCaseAscii(parameter.name, name)) return parameter.value;
  }
  return "";
}

// ---- ComandaDatecs ----

void ComandaDatecs::AddInput(std::string parameter_name) {
  // Inputs are still accepted while fewer than two outputs exist. From the second output on,
  // AddInput throws std::logic_error naming the parameter.
  if (outputs.Size() >= 2) {
    throw std::logic_error("Input " + parameter_name + " added after output parameters add");
  }
  inputs.Add(std::move(parameter_name));
}

void ComandaDatecs::AddOutput(std::string parameter_name, bool hidden) {
  outputs.Add(std::move(parameter_name), hidden);
}

// Only per-execution values are cleared. Names, attributes, InnerSeparator, LinkedCommand and
// ReceiptOpening stay, so one copy can carry another run of the same command.
void ResetValues(ComandaDatecs& command) {
  for (auto& parameter : command.inputs.Parameters()) parameter.value.clear();
  for (auto& parameter : command.outputs.Parameters()) parameter.value.clear();
  command.status_bytes.clear();
  command.ResultNotPerformed = false;
}

// ---- the catalogue ----

namespace {

// A function-local static, so the map is constructed on first use rather than depending on the
// order of static initialisation across files.
std::map<int, std::unique_ptr<const ComandaDatecs>>& Commands() {
  static std::map<int, std::unique_ptr<const ComandaDatecs>> commands;
  return commands;
}

// Bit flags combined with | in Define calls. Each maps to one boolean of the description, with
// kNotOnOpenReceipt inverted into AllowedOnOpenReceipt.
enum Attribute : unsigned {
  kNeedsOpenReceipt = 1,
  kNotOnOpenReceipt = 2,
  kIgnoreExtraFields = 4,
  kTextAnswer = 8,
  kCheckPrinting = 16,
  kAcceptNotPerformed = 32,
  kLineFeedInValue = 64,
  kTabInValue = 128,
};

// Outputs whose name ends with '*' are hidden from the answer text.
void Define(int code, const char* name, std::initializer_list<const char*> inputs,
            std::initializer_list<const char*> outputs, unsigned attributes = 0) {
  auto command = std::make_unique<ComandaDatecs>();
  command->code = code;
  command->name = name;
  for (const char* input : inputs) command->AddInput(input);
  // Each output is taken by value so a trailing '*' can be popped. "ZRepNo*" registers as ZRepNo
  // with hidden_from_answer set, and AnswerText leaves it out.
  for (std::string output : outputs) {
    bool hidden = EndsWith(output, "*");
    if (hidden) output.pop_back();
    command->AddOutput(output, hidden);
  }
  command->NeedsOpenReceipt = attributes & kNeedsOpenReceipt;
  // Without the bit a command counts as allowed, so commands defined with no attributes may run on
  // an open receipt.
  command->AllowedOnOpenReceipt = !(attributes & kNotOnOpenReceipt);
  command->IgnoreExtraAnswerFields = attributes & kIgnoreExtraFields;
  command->TextAnswer = attributes & kTextAnswer;
  command->CheckPrintingStatus = attributes & kCheckPrinting;
  command->AcceptNotPerformed = attributes & kAcceptNotPerformed;
  if (attributes & kLineFeedInValue) command->InnerSeparator = '\n';
  // Tab is assigned after line feed, so if both bits were given, the tab would be the separator.
  if (attributes & kTabInValue) command->InnerSeparator = '\t';
  // A repeated code throws std::logic_error out of RegisterCommand, and the unique_ptr frees the
  // unregistered description.
  RegisterCommand(std::move(command));
}

// Thirty-eight definitions, one per code, the skip entry included. Codes 94 and 79 share the name
// get_z_report_by_date, and name lookup returns 79 because the map iterates in ascending code
// order.
void DefineAll() {
  // A braced list bound with auto becomes an initializer_list of const char*, reused below as
  // command 97's outputs.
  const auto taxes4 = {"TaxA", "TaxB", "TaxC", "TaxD"};
  Define(51, "subtotal", {"Command"}, {"SubTotal", "Tax_Free", "Tax1", "Tax2", "Tax3", "Tax4"}, kCheckPrinting);
  Define(90, "Diagnostic_Information", {"Calculate"}, {"FirmwareRev", "CheckSum", "Sw", "Country", "SerialNumber"});
  Define(149, "Programming_Text", {"Input"}, {"Text"});
  Define(111, "z_plu", {"RepType"}, {"Code"});
  Define(69, "reports", {"Type"}, {"nRep", "TotEXEPTAT", "TaxA", "TaxB", "TaxC", "TaxD"}, kCheckPrinting);
  // The last three outputs carry '*', so they are read from the answer but kept out of the answer
  // text.
  Define(110, "info_current_day", {"All"},
         {"Card", "NOT_USED", "Numerar", "Tichete masa", "Tichete valorice", "Voucher", "Credit",
          "Plata moderna", "Alte metode", "ZRepNo*", "DocNo*", "InvoiceNo*"},
         kNotOnOpenReceipt | kCheckPrinting);
  Define(70, "receipt_CashIn_CashOut", {"Amount"}, {"Code", "Cash", "CashIn", "CashOut"},
         kNotOnOpenReceipt | kCheckPrinting);
  Define(97, "info_Get_ActiveTaxRates", {}, taxes4);
  Define(96, "configure_ActiveTaxRates", {"Password", "TaxA", "TaxB", "TaxC", "TaxD"},
         {"Code", "TaxA", "TaxB", "TaxC", "TaxD"});
  Define(130, "cancelreceipt", {}, {}, kCheckPrinting);
  Define(48, "receipt_Fiscal_Open", {"OperatorNum", "Password"}, {"Allreceipt", "FiscReceipt"}, kCheckPrinting);
  Define(58, "receipt_Fiscal_Sale", {"Command"}, {}, kNeedsOpenReceipt | kCheckPrinting);
  Define(54, "fiscal_text", {"Text"}, {}, kNeedsOpenReceipt | kCheckPrinting);
  Define(196, "ProgrammingUnitsOfMeasure", {"Command", "Text"}, {"Code", "Number", "Text"},
         kIgnoreExtraFields | kTabInValue);
  Define(131, "DepartmentProgramming", {"Command"},
         {"Code", "DeptNum", "NameAndTaxGroup", "Price", "Amount", "Total", "PerAmount", "PerTotal",
          "MaxDigits", "Measure"},
         kIgnoreExtraFields | kLineFeedInValue);
  Define(107, "PLUProgramming", {"Command"},
         {"Code", "PLU", "Time", "TaxGroup", "UnitPrice", "SaleQty", "SaleAmount", "NameAndBarcode", "Dept",
          "FracQty", "StockQty"},
         kIgnoreExtraFields | kAcceptNotPerformed | kLineFeedInValue);
  Define(53, "receipt_Fiscal_Total", {"PaidMode", "Amount"}, {"PaidCode", "Amount"}, kCheckPrinting | kTabInValue);
  Define(64, "final_fiscal_record", {}, {"Number", "SpaceGr", "Tax1", "Tax2", "Tax3", "Tax4", "Date"});
  Define(56, "close_fiscal_receipt", {}, {"Allreceipt", "FiscReceipt"}, kCheckPrinting);
  Define(153, "PREPARE_SEND_REPORTS_IN_TEXT", {}, {});
  Define(95, "brief_get_z_report_by_number", {"Start", "Stop"}, {"Answer"}, kTextAnswer);
  Define(73, "get_z_report_by_number", {"Start", "Stop"}, {"Answer"}, kTextAnswer);
  Define(114, "information_from_fm_by_number", {"StartZ", "Options", "StopZ"},
         {"Code", "Tax0", "Tax1", "Tax2", "Tax3", "Tax4"});
  Define(146, "information_from_fm_by_date", {"Start", "Options", "Stop"},
         {"Code", "Tax0", "Tax1", "Tax2", "Tax3", "Tax4"});
  Define(94, "get_z_report_by_date", {"Start", "Stop"}, {"Answer"}, kTextAnswer);
  Define(79, "get_z_report_by_date", {"Start", "Stop"}, {"Answer"}, kTextAnswer);
  Define(105, "operator_report", {}, {});
  Define(104, "reset_operator", {"operator", "password"}, {});
  Define(165, "department_report", {"type"}, {});
  Define(57, "cif_client", {"cif"}, {}, kNeedsOpenReceipt | kCheckPrinting);
  Define(115, "set_graphical_logo", {"RowNumber", "HexBitmapData"}, {}, kNotOnOpenReceipt);
  Define(150, "set_system_parameter", {"OperationAndParameter", "Value"}, {}, kNotOnOpenReceipt);
  Define(43, "cliche_print_options", {"OptionAndValue"}, {}, kNotOnOpenReceipt);
  Define(38, "open_non_fiscal_receipt", {}, {"Allreceipt"}, kNotOnOpenReceipt | kCheckPrinting);
  Define(39, "close_non_fiscal_receipt", {}, {"Allreceipt"}, kNotOnOpenReceipt);
  Define(42, "non_fiscal_text", {"Text"}, {}, kCheckPrinting);
  Define(62, "current_date_time", {}, {"DateTime"}, kNotOnOpenReceipt);
  // The skip code is a registered entry with no inputs or outputs, so code lookup finds it like
  // any other.
  Define(kSkipCommandCode, "skip", {}, {});
}

}  // namespace

void RegisterCommand(std::unique_ptr<ComandaDatecs> command) {
  auto& commands = Commands();
  // The check runs before the move so the message can still read the code; the existing entry
  // stays as it was.
  if (commands.count(command->code) != 0) {
    throw std::logic_error("Command:" + std::to_string(command->code) + " already defined");
  }
  // The code is copied out before the pointer is moved into the map, so the key does not depend on
  // reading through the moved pointer.
  int code = command->code;
  commands[code] = std::move(command);
}

void BuildCatalogue() {
  // call_once makes later calls, from any thread, return without defining again; a second
  // DefineAll would throw on the first repeated code.
  static std::once_flag built;
  std::call_once(built, DefineAll);
}

const std::map<int, std::unique_ptr<const ComandaDatecs>>& Catalogue() { return Commands(); }

// A keyed lookup in the ordered map. The returned pointer refers to the table's own const
// description, which callers copy before use.
const ComandaDatecs* CommandWithCommandCode(int code, std::string& error) {
  auto it = Commands().find(code);
  if (it != Commands().end()) return it->second.get();
  error = "CommandWithCommandCode| Command Code:" + std::to_string(code) + " not found";
  return nullptr;
}

const ComandaDatecs* CommandWithCommandName(std::string_view name, std::string& error) {
  // A linear scan in ascending code order with exact, case-sensitive comparison, so the lowest
  // matching code wins.
  for (auto& [code, command] : Commands()) {
    if (command->name == name) return command.get();
  }
  error = "CommandWithCommandCode| Command Name:" + std::string(name) + " not found";
  return nullptr;
}

Diagnostic_Structure DiagnosticFromCommand(const ComandaDatecs& command90) {
  Diagnostic_Structure info;
  std::string firmware = command90.OutputValue("FirmwareRev");
  // find gives npos when there is no blank, and substr(0, npos) keeps the whole text. "ONL-01-1.05
  // 12Mar25 1200" becomes "ONL-01-1.05".
  info.FirmwareRev = firmware.substr(0, firmware.find(' '));
  info.CheckSum = command90.OutputValue("CheckSum");
  info.Sw = command90.OutputValue("Sw");
  info.SerialNumber = command90.OutputValue("SerialNumber");
  return info;
}

}  // namespace tarvo
