// Running command texts on the device: ExecuteCommand on an open port,
// ExecuteCommandOnConfiguredPort, ProcessLine (with the Z-report and
// open-receipt rules), the device probe and the diagnostics. Nothing here
// calls back up: whoever runs a Z report runs the steps that follow it.
//
// Thread contract: every execution works on a command value its caller owns
// (a copy of the catalogue's description), so two threads never share one.
// The device lock guards the device and its connection, not the commands:
// the caller holds it while it talks to the device on the configured port
// (the port search, which probes other ports while the driver is stopped,
// does not take it).
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "device/catalogue.h"
#include "device/command_builder.h"

namespace tarvo {

class Tserial;
class FiscalPrinterStatus;

// A TextAnswer command (a periodic report) sent this way is printed by the
// device and answered with an ordinary frame; RequestTextReport reads one
// back as text instead. A failure carries its code: a link failure of the
// exchange, kRefused for an error number or a result other than performed,
// kDeviceCondition (with its severity) for a printing problem, kInvalid for a
// request that could not be sent or an answer that does not fit the command.
bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, Status& failure);
bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error);
bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, Status& failure);
bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error);
// Opens the configured port at the configured speed (one attempt), as
// ExecuteCommandOnConfiguredPort does; the caller closes it.
bool OpenConfiguredPort(Tserial& port, Status& failure);
bool OpenConfiguredPort(Tserial& port, std::string& error);

// Runs one command text; command receives the built command with the
// execution's values (its answer), or none when the line did not build. It
// is set on a failed execution too, with whatever was filled before. A line
// that did not build fails with kInvalid; otherwise as ExecuteCommand.
bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, Status& failure);
bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error);
bool ProcessLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error);
// The same for a receipt line the receipt layer converted from FPrint.
bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, Status& failure);
bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error);
// The failure of a line that did not build: "ProcessLine| " + the line (a
// password in it masked) + " Error:" + why.
std::string ProcessLineError(const std::string& line, const std::string& build_error);

// A periodic report read back as text instead of printed, a call of its own:
// "153," tells the device to send the next report as text, then the report
// command (a TextAnswer one, such as "95,5\b7") is answered with the report's
// first line, up to LF, which goes whole and undecoded into its output Answer.
// The caller reads the following lines with DC1 (operations/report_reader).
// failed_step tells which of the two commands failed.
enum class TextReportStep { kPrepare, kReport };
bool RequestTextReport(Tserial& port, const std::string& report_text, std::optional<ComandaDatecs>& report,
                       TextReportStep& failed_step, std::string& error);

// The daily closing, "69,1N": ProcessLine reads the day's totals ("110,A")
// before it and links them to it. After one that succeeded, its caller runs
// the program's Z steps with the output nRep, on the same connection.
bool IsZReport(const ComandaDatecs& command);

// The text that opens a fiscal receipt for operator 1 with the configured
// receipt password.
std::string ReceiptOpeningText();

// Opens port_name, runs command 90 and closes the port again.
bool DeviceProbe(const std::string& port_name, const std::string& speed_text, FiscalPrinterStatus* status,
                 Device_Information_Structure& info, std::string& error);
// Command 90 on a connection the caller opened (the port search, in probe mode).
bool DeviceProbe(Tserial& open_port, FiscalPrinterStatus* status, Device_Information_Structure& info,
                 std::string& error);
std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, Status& failure);
std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, std::string& error);
// The same on a connection the caller opened.
std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                Status& failure);
std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                std::string& error);

}  // namespace tarvo
