// The paper roll: every printed document is appended to roll.txt in the roll folder,
// framed by BEGIN/END separator lines, and logo rasters are written beside it as PGM
// images. Also reads the roll back for the control interface and tests.
// Not locked: the FiscalDevice that prints owns it; ReadRoll only reads the file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace devsim {

struct PrintedDocument {
  std::string kind;  // fiscal, nonfiscal, report, cash
  int slip = 0;
  std::string time;
  std::string image;                // file name of the logo image beside the roll, or ""
  std::vector<std::string> lines;   // UTF-8
};

class PaperRoll {
 public:
  explicit PaperRoll(std::string folder);

  const std::string& folder() const { return folder_; }
  std::string roll_path() const;

  // Returns false when the file could not be written; the document is then lost, as
  // paper that jammed.
  bool Print(const PrintedDocument& document);

  // Writes rows 0..row_count-1 (96 hex digits each, 384 dots, first dot = MSB) as a
  // binary PGM with a white quiet zone above and below; missing rows are white.
  // Returns the file name relative to the folder, or "" on failure.
  std::string WriteLogoImage(int slip, const std::map<int, std::string>& rows, int row_count);

 private:
  std::string folder_;
};

std::vector<PrintedDocument> ReadRoll(const std::string& roll_path);

// "--- BEGIN <kind> slip=<n> time=<t>[ image=<file>] ---" and "--- END <kind> slip=<n> ---".
std::string BeginSeparator(const PrintedDocument& document);
std::string EndSeparator(const PrintedDocument& document);

}  // namespace devsim
