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
  ResetValues(command);
  command.inputs.Parameters()[0].value = calculate ? "1" : "0";
  return command;
}

std::string SettingOr(const char* key, const char* fallback) {
  Setting* setting = Settings::Find(key);
  return setting == nullptr ? fallback : setting->GetValue();
}

bool IsCashQuery(const ComandaDatecs& command) {
  return command.code == 70 && command.InputValue("Amount") == "0";
}

// The answer's status and result code, once the frame decoded.
bool CheckAnswer(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
  if (status != nullptr) {
    try {
      status->UpdateFromStatusBytes(command.status_bytes);
    } catch (const StatusError& e) {
      error = e.what();
      return false;
    }
  }
  if (!IsCashQuery(command) && !ErrorNumberFromStatus(command.status_bytes, error)) return false;
  if (command.code != 114 && command.code != 146 && command.outputs.Has("Code")) {
    std::string code = command.OutputValue("Code");
    if (code != "P") {
      command.ResultNotPerformed = true;
      if (!command.AcceptNotPerformed) {
        error = "Result code different from P(erformed), received:" + code;
        return false;
      }
    }
  }
  if (command.CheckPrintingStatus && status != nullptr && CheckPrintingErrors(*status, error)) return false;
  return true;
}

// ExecuteCommand; with text_line, a TextAnswer command's answer is one text
// line up to LF, stored whole in its output Answer without decoding.
bool Execute(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, bool text_line, std::string& error) {
  std::string data = RequestData(command);
  if (data.size() > kMaxRequestData) {
    // LEN is one byte: a longer field would go out as a corrupt frame.
    error = "ERROR Encode : DATA longer than " + std::to_string(kMaxRequestData) + " bytes";
    return false;
  }
  std::string request = BuildRequestFrame(command.code, data, CurrentSequence());
  if (text_line && command.TextAnswer) {
    std::string answer;
    if (!SendAndReceive(port, request, answer, error, kLineFeed)) return false;
    AdvanceSequence();
    std::string unused;
    CommandParameter* output = command.outputs.ParameterWithName("Answer", unused);
    if (output != nullptr) output->value = DeviceToUtf8(answer);
    return true;
  }
  // A failed exchange keeps the sequence number, an answer that never decoded
  // included: the same line sent again is then the same request, which the
  // device answers from its memory if it did carry the command out.
  DecodedFrame frame;
  if (!ExchangeFrame(port, request, frame, error)) return false;
  AdvanceSequence();
  if (!FillFromAnswerFrame(command, frame, error)) return false;
  return CheckAnswer(command, status, error);
}

}  // namespace

bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
  return Execute(port, command, status, false, error);
}

bool OpenConfiguredPort(Tserial& port, std::string& error) {
  const DeviceLinkSettings link = ReadDeviceLink();
  return OpenDevicePort(port, link.port_name, link.speed, 1, error);
}

bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
  Tserial port;
  if (!OpenConfiguredPort(port, error)) return false;
  bool ok = ExecuteCommand(port, command, status, error);
  port.Close();
  return ok;
}

std::string ReceiptOpeningText() { return "48,1\b" + SettingOr("ReceiptPassword", "1"); }

bool IsZReport(const ComandaDatecs& command) { return command.code == 69 && command.InputValue("Type") == "1N"; }

std::string ProcessLineError(const std::string& line, const std::string& build_error) {
  return "ProcessLine| " + RedactCommandText(line) + " Error:" + build_error;
}

namespace {

// ProcessLine from step 2 on, once the line built into command.
bool RunBuiltCommand(Tserial* port, ComandaDatecs& command, FiscalPrinterStatus* status, bool text_line,
                     std::string& error) {
  if (command.code == kSkipCommandCode) return true;
  if (IsZReport(command)) {
    std::optional<ComandaDatecs> day_totals;
    if (!ProcessLine(port, "110,A", day_totals, status, error)) return false;
    command.LinkedCommand = std::make_shared<const ComandaDatecs>(std::move(*day_totals));
  }
  if (command.NeedsOpenReceipt && status != nullptr && status->Value(status_item::kFiscalReceiptOpen) == 0) {
    std::optional<ComandaDatecs> opener;
    const bool opened = ProcessLine(port, ReceiptOpeningText(), opener, status, error);
    if (opener) command.ReceiptOpening = std::make_shared<const ComandaDatecs>(std::move(*opener));
    if (!opened) return false;
  }
  return port != nullptr ? Execute(*port, command, status, text_line, error)
                         : ExecuteCommandOnConfiguredPort(command, status, error);
}

}  // namespace

bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error) {
  std::string build_error;
  command = CommandBuilder(line, build_error);
  if (!command) {
    error = ProcessLineError(line, build_error);
    return false;
  }
  return RunBuiltCommand(port, *command, status, false, error);
}

bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error) {
  std::string build_error;
  command = CommandBuilder(line, build_error);
  if (!command) {
    error = ProcessLineError(line.line, build_error);
    return false;
  }
  return RunBuiltCommand(port, *command, status, false, error);
}

bool RequestTextReport(Tserial& port, const std::string& report_text, std::optional<ComandaDatecs>& report,
                       TextReportStep& failed_step, std::string& error) {
  report.reset();
  failed_step = TextReportStep::kPrepare;
  if (!ProcessLine(&port, kPrepareTextReportText, nullptr, error)) return false;
  failed_step = TextReportStep::kReport;
  std::string build_error;
  report = CommandBuilder(report_text, build_error);
  if (!report) {
    error = ProcessLineError(report_text, build_error);
    return false;
  }
  return RunBuiltCommand(&port, *report, nullptr, true, error);
}

bool ProcessLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error) {
  std::optional<ComandaDatecs> command;
  return ProcessLine(port, line, command, status, error);
}

bool DeviceProbe(Tserial& open_port, FiscalPrinterStatus* status, Device_Information_Structure& info,
                 std::string& error) {
  ComandaDatecs command = DiagnosticCommand(true);
  if (!ExecuteCommand(open_port, command, status, error)) return false;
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

std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, std::string& error) {
  ComandaDatecs command = DiagnosticCommand(calculate);
  if (!ExecuteCommandOnConfiguredPort(command, status, error)) return std::nullopt;
  return DiagnosticFromCommand(command);
}

std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                std::string& error) {
  ComandaDatecs command = DiagnosticCommand(calculate);
  if (!ExecuteCommand(port, command, status, error)) return std::nullopt;
  return DiagnosticFromCommand(command);
}

}  // namespace tarvo
