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

#include "device/catalogue.h"
#include "device/command_builder.h"

namespace tarvo {

class Tserial;
class FiscalPrinterStatus;

// A TextAnswer command (the periodic reports) is read as one text line up to
// LF only when it directly follows a successful "153,"; otherwise the device
// prints the report and answers with an ordinary frame.
bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error);
bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error);
// Opens the configured port at the configured speed (one attempt), as
// ExecuteCommandOnConfiguredPort does; the caller closes it.
bool OpenConfiguredPort(Tserial& port, std::string& error);

// Runs one command text; command receives the built command with the
// execution's values (its answer), or none when the line did not build. It
// is set on a failed execution too, with whatever was filled before.
bool ProcessLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error);
bool ProcessLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error);
// The same for a receipt line the receipt layer converted from FPrint.
bool ProcessLine(Tserial* port, const ConvertedLine& line, std::optional<ComandaDatecs>& command,
                 FiscalPrinterStatus* status, std::string& error);
// The failure of a line that did not build: "ProcessLine| " + the line (a
// password in it masked) + " Error:" + why.
std::string ProcessLineError(const std::string& line, const std::string& build_error);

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
std::optional<Diagnostic_Structure> Diagnostics(bool calculate, FiscalPrinterStatus* status, std::string& error);
// The same on a connection the caller opened.
std::optional<Diagnostic_Structure> Diagnostics(Tserial& port, bool calculate, FiscalPrinterStatus* status,
                                                std::string& error);

}  // namespace tarvo
