/*
 * Sends built commands to the fiscal device and checks what comes back. ProcessLine builds a
 * command from a line and returns at once for the skip command. Before a Z report it reads day
 * totals with "110,A", and it opens a receipt with 48 and the configured password when the command
 * needs one and the status shows none open. It then executes on the given port or on a freshly
 * opened configured port. Execute frames the request with the current sequence number, advances it
 * only after a complete exchange, fills the outputs and checks the answer. The string-error
 * overloads wrap the Status ones through WithErrorText; probes and diagnostics use command 90.
 */
#include "device/command_execution.h"

#include "common/codepage.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/command_builder.h"
#include "device/device_status.h"
#include "device/frame.h"
#include "device/serial_port.h"

namespace tarvo {

namespace {

// Tells the device to send the next periodic report as text lines instead
// of printing it.
constexpr const char* kPrepareTextReportText = "153,";

// Command 90 with Calculate "1" or "0".
ComandaDatecs DiagnosticCommand(bool calculate) {
  std::string unused;
  ComandaDatecs command = *CommandWithCommandCode(90, unused);
  // The values are cleared so that only Calculate, the first input, is set on this copy.
  ResetValues(command);
  command.inputs.Parameters()[0].value = calculate ? "1" : "0";
  return command;
}

std::string SettingOr(const char* key, const char* fallback) {
  Setting* setting = Settings::Find(key);
  // A missing setting gives the fallback; the receipt password falls back to "1".
  return setting == nullptr ? fallback : setting->GetValue();
}

bool IsCashQuery(const ComandaDatecs& command) {
  // Code 70 with Amount "0" is a cash query; CheckAnswer skips the status error check for it.
  return command.code == 70 && command.InputValue("Amount") == "0";
}

// The answer's status and result code, once the frame decoded.
bool CheckAnswer(ComandaDatecs& command, FiscalPrinterStatus* status, Status& failure) {
  // The status is updated before the other checks, so it reflects this answer even when a later
  // check fails. Bad status bytes become a kInvalid failure.
  if (status != nullptr) {
    try {
      status->UpdateFromStatusBytes(command.status_bytes);
    } catch (const StatusError& e) {
      failure = Status(StatusCode::kInvalid, e.what());
      return false;
    }
  }
  std::string error;
  if (!IsCashQuery(command) && !ErrorNumberFromStatus(command.status_bytes, error)) {
    failure = Status(StatusCode::kRefused, error);
    return false;
  }
  // 114 and 146 are exempt from the result-code check even when they have an output Code.
  if (command.code != 114 && command.code != 146 && command.outputs.Has("Code")) {
    std::string code = command.OutputValue("Code");
    if (code != "P") {
      // Any code other than "P" sets the flag. With AcceptNotPerformed the command still succeeds,
      // and the caller reads the flag.
      command.ResultNotPerformed = true;
      if (!command.AcceptNotPerformed) {
        failure = Status(StatusCode::kRefused, "Result code different from P(erformed), received:" + code);
        return false;
      }
    }
  }
  // Printing errors are checked only when the command asks and a status is given; their severity
  // travels in the failure.
  if (command.CheckPrintingStatus && status != nullptr) {
    int severity = 0;
    if (CheckPrintingErrors(*status, severity, error)) {
      failure = Status(StatusCode::kDeviceCondition, error, severity);
      return false;
    }
  }
  return true;
}

// ExecuteCommand; with text_line, a TextAnswer command's answer is one text
// line up to LF, stored whole in its output Answer without decoding.
bool Execute(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, bool text_line, Status& failure) {
  std::string data = RequestData(command);
  if (data.size() > kMaxRequestData) {
    // LEN is one byte: a longer field would go out as a corrupt frame.
    failure = Status(StatusCode::kInvalid, "ERROR Encode : DATA longer than " + std::to_string(kMaxRequestData) + " bytes");
    return false;
  }
  std::string request = BuildRequestFrame(command.code, data, CurrentSequence());
  // A text-line answer is read raw up to LF: no frame decode and no status or result check. It is
  // converted from the device code page.
  if (text_line && command.TextAnswer) {
    std::string answer;
    if (!SendAndReceive(port, request, answer, failure, kLineFeed)) return false;
    AdvanceSequence();
    std::string unused;
    CommandParameter* output = command.outputs.ParameterWithName("Answer", unused);
    // A TextAnswer command without an Answer output drops the text but still succeeds.
    if (output != nullptr) output->value = DeviceToUtf8(answer);
    return true;
  }
  // A failed exchange keeps the sequence number, an answer that never decoded
  // included: the same line sent again is then the same request, which the
  // device answers from its memory if it did carry the command out.
  DecodedFrame frame;
  if (!ExchangeFrame(port, request, frame, failure)) return false;
  AdvanceSequence();
  std::string fill_error;
  // The sequence has already advanced, so sending the line again after a fill error is a new
  // request.
  if (!FillFromAnswerFrame(command, frame, fill_error)) {
    failure = Status(StatusCode::kInvalid, fill_error);
    return false;
  }
  return CheckAnswer(command, status, failure);
}

}  // namespace

bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, Status& failure) {
  return Execute(port, command, status, false, failure);
}

bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return ExecuteCommand(port, command, status, failure); });
}

bool OpenConfiguredPort(Tserial& port, Status& failure) {
  const DeviceLinkSettings link = ReadDeviceLink();
  // Reads the device link settings each time, so a changed port or speed applies on the next open.
  return OpenDevicePort(port, link.port_name, link.speed, 1, failure);
}

bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, Status& failure) {
  Tserial port;
  if (!OpenConfiguredPort(port, failure)) return false;
  bool ok = ExecuteCommand(port, command, status, failure);
  // Closed whether or not the command succeeded; each call opens its own port.
  port.Close();
  return ok;
}

bool OpenConfiguredPort(Tserial& port, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return OpenConfiguredPort(port, failure); });
}

bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
  return WithErrorText(error,
                       [&](Status& failure) { return ExecuteCommandOnConfiguredPort(command, status, failure); });
}

// The password is the second input of 48, which RedactCommandText masks wherever the line is
// shown.
std::string ReceiptOpeningText() { return "48,1\b" + SettingOr("ReceiptPassword", "1"); }

bool IsZReport(const ComandaDatecs& command) { return command.code == 69 && command.InputValue("Type") == "1N"; }

std::string ProcessLineError(const std::string& line, const std::string& build_error) {
  // The line is redacted so a password never shows in the error.
  return "ProcessLine| " + RedactCommandText(line) + " Error:" + build_error;
}

namespace {

// ProcessLine from step 2 on, once the line built into command.
bool RunBuiltCommand(Tserial* port, ComandaDatecs& command, FiscalPrinterStatus* status, bool text_line,
                     Status& failure) {
  // The skip command sends nothing and succeeds.
  if (command.code == kSkipCommandCode) return true;
  if (IsZReport(command)) {
    std::optional<ComandaDatecs> day_totals;
    // Day totals are read first, and their failure stops the Z report. The read uses the same
    // port, or a fresh configured one when port is null, and its result stays on the command as
    // LinkedCommand.
    if (!ProcessLine(port, "110,A", day_totals, status, failure)) return false;
    command.LinkedCommand = std::make_shared<const ComandaDatecs>(std::move(*day_totals));
  }
  // Needs a status that reports no fiscal receipt open; with no status, no receipt is opened.
  if (command.NeedsOpenReceipt && status != nullptr && status->Value(status_item::kFiscalReceiptOpen) == 0) {
    std::optional<ComandaDatecs> opener;
    const bool opened = ProcessLine(port, ReceiptOpeningText(), opener, status, failure);
    // The opener is kept even when opening failed, so the caller can see the attempted 48.
    if (opener) command.ReceiptOpening = std::make_shared<const ComandaDatecs>(std::move(*opener));
    if (!opened) return false;
  }
  // With a null port the text-line mode is not used, and the configured port is opened for this
  // command alone.
  return port != nullptr ? Execute(*port, command, status, text_line, failure)
                         : ExecuteCommandOnConfiguredPort(command, status, failure);
}

}  // namespace

bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, Status& failure) {
  std::string build_error;
  // The caller's optional is overwritten here, so it is empty when the line does not build.
  command = CommandBuilder(line, build_error);
  if (!command) {
    failure = Status(StatusCode::kInvalid, ProcessLineError(line, build_error));
    return false;
  }
  return RunBuiltCommand(port, *command, status, false, failure);
}

bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return ProcessLine(port, line, command, status, failure); });
}

bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, Status& failure) {
  std::string build_error;
  command = CommandBuilder(line, build_error);
  if (!command) {
    // The error names the line as written, redacted, not its converted text.
    failure = Status(StatusCode::kInvalid, ProcessLineError(line.line, build_error));
    return false;
  }
  return RunBuiltCommand(port, *command, status, false, failure);
}

bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return ProcessLine(port, line, command, status, failure); });
}

bool RequestTextReport(Tserial& port, const std::string& report_text, std::optional<ComandaDatecs>& report,
                       TextReportStep& failed_step, std::string& error) {
  // A failed step leaves no report, and failed_step tells whether the prepare command or the
  // report failed.
  report.reset();
  failed_step = TextReportStep::kPrepare;
  // The prepare command runs without a status, so none is updated or checked.
  if (!ProcessLine(&port, kPrepareTextReportText, nullptr, error)) return false;
  failed_step = TextReportStep::kReport;
  std::string build_error;
  report = CommandBuilder(report_text, build_error);
  if (!report) {
    error = ProcessLineError(report_text, build_error);
    return false;
  }
  // In text-line mode the report's answer line is stored whole in Answer, with no status check.
  return WithErrorText(error, [&](Status& failure) { return RunBuiltCommand(&port, *report, nullptr, true, failure); });
}

bool ProcessLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error) {
  std::optional<ComandaDatecs> command;
  // Builds and runs the line, discarding the built command.
  return ProcessLine(port, line, command, status, error);
}

bool DeviceProbe(Tserial& open_port, FiscalPrinterStatus* status, Device_Information_Structure& info,
                 std::string& error) {
  ComandaDatecs command = DiagnosticCommand(true);
  if (!ExecuteCommand(open_port, command, status, error)) return false;
  // Only the serial number is taken from 90's answer.
  info.SerialNumber = command.OutputValue("SerialNumber");
  return true;
}

bool DeviceProbe(const std::string& port_name, const std::string& speed_text, FiscalPrinterStatus* status,
                 Device_Information_Structure& info, std::string& error) {
  int speed = 0;
  ParseInt32(speed_text, speed);
  Tserial port;
  if (!OpenDevicePort(port, port_name, speed, 1, error)) return false;
  return DeviceProbe(port, status, info, error);
}

std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, Status& failure) {
  ComandaDatecs command = DiagnosticCommand(calculate);
  if (!ExecuteCommandOnConfiguredPort(command, status, failure)) return std::nullopt;
  return DiagnosticFromCommand(command);
}

std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, std::string& error) {
  Status failure;
  std::optional<Diagnostic_Structure> diagnostic = Diagnostics(calculate, status, failure);
  // The message is copied only on failure; on success error is left as it was.
  if (!diagnostic) error = failure.message();
  return diagnostic;
}

std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                Status& failure) {
  ComandaDatecs command = DiagnosticCommand(calculate);
  if (!ExecuteCommand(port, command, status, failure)) return std::nullopt;
  return DiagnosticFromCommand(command);
}

std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                std::string& error) {
  Status failure;
  std::optional<Diagnostic_Structure> diagnostic = Diagnostics(port, calculate, status, failure);
  // Same as the configured-port form, on a port the caller already opened.
  if (!diagnostic) error = failure.message();
  return diagnostic;
}

}  // namespace tarvo
