#include "receipt/receipt_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/file_text.h"
#include "common/open_no_follow.h"
#include "common/text.h"

namespace tarvo {

bool ReadReceiptText(const std::string& path, std::string& text, std::string& error) {
  // Others write into the scan folder's tree: a link swapped in for a
  // receipt file must never make the driver read (and then print, answer
  // with or file away) a file it leads to.
  FileDescriptor file = OpenRegularFile(path, O_RDONLY);
  struct stat st;
  if (!file || ::fstat(file.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxReceiptFileBytes) {
    error = "file of " + std::to_string(st.st_size) + " bytes is over the limit of " +
            std::to_string(kMaxReceiptFileBytes) + " bytes";
    return false;
  }
  std::string bytes;
  if (!ReadAll(file.get(), bytes, error)) return false;
  text = TextBytesToUtf8(bytes);
  return true;
}

bool LoadReceiptLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::string text;
  if (!ReadReceiptText(path, text, error)) return false;
  lines = SplitLines(text);
  return true;
}

}  // namespace tarvo
