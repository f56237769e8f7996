// The older Brannic receipt line language ("S^Paine^250^1000^BUC^1"), which the
// driver accepts by rewriting each Brannic line into its FPrint line before a
// receipt is checked. Nothing here talks to the device; a line that cannot be
// converted is written to the error log and left as it is, so the receipt
// checks reject it later.
//
// Thread contract: the functions are stateless apart from the error log, which
// takes its own lock; they may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// true when some prefix converted the line; fprint_line then holds the FPrint
// line. On false fprint_line is left as it was.
// A line that fails is written to the error log unless log_failures is off
// (the HTTP service writes nothing to the logs for a client's lines).
bool ConvertBrannicLine(const std::string& line, std::string& fprint_line, bool log_failures = true);

// Replaces every recognised Brannic line of the list by its FPrint line, in
// place; FPrint lines, command texts and failed Brannic lines stay as written.
void ConvertBrannicLines(std::vector<std::string>& lines, bool log_failures = true);

}  // namespace tarvo
