// Reading a receipt file as UTF-8 lines: a byte-order mark selects the
// encoding (UTF-8, UTF-16 LE/BE); without one, valid UTF-8 is read as UTF-8
// and anything else as Windows-1250, the code page point-of-sale programs on
// this market write. Only a plain file is read: a link in the file's place
// (others write into the scan folder's tree) is refused, never followed.
// Pure functions over the file system; any thread.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// Larger files are refused before they are read: no receipt is anywhere
// near this size (it holds tens of thousands of lines), and the program's
// memory stays at its steady size whatever is dropped into the scan folder.
// The print service takes no larger request body either.
constexpr size_t kMaxReceiptFileBytes = 1024 * 1024;

// The file's text; false for a link, a file that is not regular, or one
// larger than kMaxReceiptFileBytes (the error says its size and the limit).
bool ReadReceiptText(const std::string& path, std::string& text, std::string& error);
bool LoadReceiptLines(const std::string& path, std::vector<std::string>& lines, std::string& error);

}  // namespace tarvo
