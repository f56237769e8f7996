// What follows every Z report the device printed: the report read back as
// text and queued as a mail for the recipients of Z reports, and the
// z_operation marker that lets the monthly export check run a few minutes
// later.
//
// Thread contract: GetZFromCashRegister and GenerateZReportForMail run on the
// thread that holds the device lock and the open port (the Z's own command
// thread or scan thread, or the retry worker). WriteZOperationFile and
// ZOperationFile are plain file functions for any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tarvo {

class Tserial;

// The Z report `number` as the device prints it, read in text mode: one line
// per report line, each ended by CR LF, the end line as an empty last line.
bool GetZFromCashRegister(Tserial& port, const std::string& number, std::string& text, std::string& error);

enum class ZMailOutcome {
  kNoRecipients,   // nobody wants Z reports: nothing written
  kAlreadyQueued,  // a complete mail for this Z waits in OutBox
  kQueued,
  kFailed,         // error says why; the folder keeps its "in_work" marker
};

// Builds the mail folder "Z_" + six digits in OutBox: destinations, the
// report as body and as an attachment of the same name + ".txt", the subject
// with `today`. A failure is also written to the error log.
ZMailOutcome GenerateZReportForMail(Tserial& port, const std::string& number, std::chrono::year_month_day today,
                                    std::string& error);

// <home>/z_operation.
std::filesystem::path ZOperationFile(const std::filesystem::path& home);
// Replaces the file with the number and CR LF.
bool WriteZOperationFile(const std::filesystem::path& home, const std::string& number, std::string& error);

}  // namespace tarvo
