// The command catalogue: one description per device command code, with named
// input parameters (the request's data field) and output parameters (the
// answer's fields). Every execution works on its own copy of a description
// (a ComandaDatecs value the caller owns), which carries that execution's
// values; the descriptions themselves never change.
//
// Thread contract: BuildCatalogue runs once, before any worker starts (later
// calls do nothing). After it the catalogue is immutable: any thread may read
// it and copy its descriptions without a lock. A ComandaDatecs value belongs
// to whoever holds it, like any other value.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct CommandParameter {
  std::string value;
  std::string name;
  bool hidden_from_answer = false;
};

class CommandParameterList {
 public:
  void Add(std::string name, bool hidden = false);
  size_t Size() const { return parameters_.size(); }

  // Names compare without regard to case. A missing name logs the error text
  // (except for "Code", which many commands lack on purpose).
  CommandParameter* ParameterWithName(std::string_view name, std::string& error);
  CommandParameter* ParameterWithIndex(size_t index, std::string& error);
  const std::vector<CommandParameter>& Parameters() const { return parameters_; }
  std::vector<CommandParameter>& Parameters() { return parameters_; }

  // Every value in order, separated by "," (empty ones included).
  std::string JoinedValues() const;
  // Value of the named parameter, or empty text when there is none.
  std::string ValueOf(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::vector<CommandParameter> parameters_;
};

struct ComandaDatecs {
  std::string name;
  int code = 0;
  CommandParameterList inputs;
  CommandParameterList outputs;
  bool NeedsOpenReceipt = false;
  bool AllowedOnOpenReceipt = true;
  bool IgnoreExtraAnswerFields = false;
  bool TextAnswer = false;
  bool CheckPrintingStatus = false;
  bool AcceptNotPerformed = false;
  bool ResultNotPerformed = false;
  // The control byte the device reads inside the first input as the end of
  // its text part ('\n' after an article's or department's name, '\t' after
  // a payment's text or a unit's name); none for other commands.
  char InnerSeparator = '\0';
  std::string status_bytes;
  // Set per execution, never in a description. The Z report's day totals
  // ("110,A", read just before it): their outputs follow in the answer text.
  std::shared_ptr<const ComandaDatecs> LinkedCommand;
  // The receipt opening sent just before a command that needs an open
  // receipt, with its answer (the receipt's numbers); not in the answer text.
  std::shared_ptr<const ComandaDatecs> ReceiptOpening;

  void AddInput(std::string parameter_name);
  void AddOutput(std::string parameter_name, bool hidden = false);
  std::string OutputValue(std::string_view parameter_name) const { return outputs.ValueOf(parameter_name); }
  std::string InputValue(std::string_view parameter_name) const { return inputs.ValueOf(parameter_name); }
};

// Every value of inputs and outputs empty, status bytes empty,
// ResultNotPerformed false; attributes and the linked commands untouched.
void ResetValues(ComandaDatecs& command);

constexpr int kSkipCommandCode = 999999;

// Builds the 38 commands once; later calls do nothing.
void BuildCatalogue();
// Registers one command (while the catalogue is built); a code already
// present raises std::logic_error.
void RegisterCommand(std::unique_ptr<ComandaDatecs> command);
const std::map<int, std::unique_ptr<const ComandaDatecs>>& Catalogue();

// The description of a command; an execution copies it.
const ComandaDatecs* CommandWithCommandCode(int code, std::string& error);
const ComandaDatecs* CommandWithCommandName(std::string_view name, std::string& error);

// Built from command 90 after it ran.
struct Diagnostic_Structure {
  std::string FirmwareRev;  // cut before its first blank
  std::string CheckSum;
  std::string Sw;
  std::string SerialNumber;
};
struct Device_Information_Structure {
  std::string SerialNumber;
};
Diagnostic_Structure DiagnosticFromCommand(const ComandaDatecs& command90);

}  // namespace tarvo
