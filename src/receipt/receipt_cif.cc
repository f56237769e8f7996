// The client fiscal code written on a receipt's free-text line.
#include "common/text.h"
#include "receipt/fprint.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_run.h"

namespace tarvo {

std::string ExtractCif(const std::string& text) {
  std::string candidate;
  for (char c : text) {
    if (c == ' ' || c == ';') continue;
    if (c >= '0' && c <= '9') {
      candidate += c;
    } else if (c == 'R' || c == 'O') {
      candidate += c;  // "R" starts a code, "RO" is its country prefix
    } else if (candidate.size() > 6) {
      break;
    } else {
      candidate.clear();
    }
  }
  return candidate;
}

bool FindClientCifInFile(const std::string& path, const std::string& marker, std::string& code) {
  std::vector<std::string> lines;
  std::string error;
  if (!LoadReceiptLines(path, lines, error)) return false;
  // pending means the marker was seen without a code, so the next P line may supply the code. Any
  // line of another kind cancels the wait.
  bool sale_seen = false, found = false, pending = false;
  for (const auto& line : lines) {
    std::optional<char> kind = FPrintLineKind(line);
    if (kind == 'S') sale_seen = true;
    if (kind != 'P') {
      pending = false;
      continue;
    }
    std::string extracted = ExtractCif(line);
    if (pending && !extracted.empty()) {
      found = true;
      code = extracted;
      pending = false;
    }
    // The code may stand on the marker's own line or on the following P line. A later match
    // replaces an earlier one.
    if (Contains(ToUpperAscii(line), marker)) {
      pending = true;
      if (!extracted.empty()) {
        found = true;
        code = extracted;
        pending = false;
      }
    }
  }
  // A code is reported only for a file that holds at least one sale line, wherever it stands.
  return found && sale_seen;
}

}  // namespace tarvo
