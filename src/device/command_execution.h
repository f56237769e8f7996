// Running command texts on the device: ExecuteCommand on an open port,
// ExecuteCommandOnConfiguredPort, ProcessLine (with the Z-report and
// open-receipt rules), the device probe and the diagnostics.
//
// Thread contract: every function fills and reads the shared catalogue
// commands, so the caller holds the device lock for the whole time it runs a
// command and reads its outputs (the port search is the one exception: it
// runs only while the driver is stopped). SetZReportHook runs at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "device/catalogue.h"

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

// Runs one command text; command receives the built command (or null).
bool ProcessLine(Tserial* port, const std::string& line, ComandaDatecs*& command, FiscalPrinterStatus* status,
                 std::string& error);
bool ProcessLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error);

// Called after a successful Z report ("69,1N") with the report's number, on
// the thread that ran it, still holding the device lock; `port` is the open
// connection the Z went over, or null when ProcessLine opened (and already
// closed) the configured port itself. Without a hook nothing happens.
using ZReportHook = std::function<void(Tserial* port, const std::string& z_number)>;
void SetZReportHook(ZReportHook hook);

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
