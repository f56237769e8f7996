#include "receipt/receipt_line.h"

#include "common/text.h"
#include "device/command_builder.h"
#include "device/command_execution.h"
#include "receipt/fprint.h"

namespace tarvo {

namespace {

// converted stays empty for a line that is a command text already; false
// with the conversion's error text and code (kInvalid unless the device
// failed under it).
bool Convert(Tserial* port, const std::string& line, std::optional<ConvertedLine>& converted, Amount& first,
             Amount& second, std::string& error, StatusCode& code) {
  first = Amount{};
  second = Amount{};
  converted.reset();
  code = StatusCode::kOk;
  // A line that names its command by name is a command text, whatever its first letter.
  if (Contains(line, "export_xml") || !LooksLikeFPrintLine(line)) return true;
  // Cleaned before conversion, so that a name is stored, compared and
  // programmed as the device will print it, and a stray input separator
  // cannot split the commands built from it.
  FPrintConversion result;
  if (!ConvertFPrintLine(port, DeviceSafeText(line), result, error)) {
    code = result.device_failure != StatusCode::kOk ? result.device_failure : StatusCode::kInvalid;
    return false;
  }
  converted = ConvertedLine{line, result.command_text};
  first = result.first_amount;
  second = result.second_amount;
  return true;
}

}  // namespace

std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, Amount& first,
                                                 Amount& second, Status& failure) {
  std::optional<ConvertedLine> converted;
  std::string error;
  StatusCode code = StatusCode::kOk;
  if (!Convert(port, line, converted, first, second, error, code)) {
    failure = Status(code, error);
    return std::nullopt;
  }
  std::optional<ComandaDatecs> command = converted ? CommandBuilder(*converted, error) : CommandBuilder(line, error);
  if (!command) failure = Status(StatusCode::kInvalid, error);
  return command;
}

std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, Amount& first,
                                                 Amount& second, std::string& error) {
  Status failure;
  std::optional<ComandaDatecs> command = BuildReceiptCommand(port, line, first, second, failure);
  if (!command) error = failure.message();
  return command;
}

std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, std::string& error) {
  Amount first, second;
  return BuildReceiptCommand(port, line, first, second, error);
}

bool ProcessReceiptLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                        FiscalPrinterStatus* status, Status& failure) {
  std::optional<ConvertedLine> converted;
  Amount first, second;
  std::string conversion_error;
  StatusCode code = StatusCode::kOk;
  if (!Convert(port, line, converted, first, second, conversion_error, code)) {
    command.reset();
    failure = Status(code, ProcessLineError(line, conversion_error));
    return false;
  }
  return converted ? ProcessLine(port, *converted, command, status, failure)
                   : ProcessLine(port, line, command, status, failure);
}

bool ProcessReceiptLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                        FiscalPrinterStatus* status, std::string& error) {
  return WithErrorText(error,
                       [&](Status& failure) { return ProcessReceiptLine(port, line, command, status, failure); });
}

bool ProcessReceiptLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error) {
  std::optional<ComandaDatecs> command;
  return ProcessReceiptLine(port, line, command, status, error);
}

}  // namespace tarvo
