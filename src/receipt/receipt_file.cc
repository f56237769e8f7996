#include "receipt/receipt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/file_text.h"
#include "common/open_no_follow.h"
#include "common/text.h"

namespace tarvo {

namespace {

std::string TooLarge(uint64_t size) {
  return "file of " + std::to_string(size) + " bytes is over the limit of " + std::to_string(kMaxReceiptFileBytes) +
         " bytes";
}

// Reads to the end, but never more than one byte past the limit, so a file
// that grew after its size was judged is still refused without the program
// ever holding more than the limit.
bool ReadUpToTheLimit(int fd, size_t expected, std::string& bytes, std::string& error) {
  bytes.assign(std::min(expected, kMaxReceiptFileBytes + 1), '\0');
  size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxReceiptFileBytes) break;
      bytes.resize(std::min(bytes.size() + 4096, kMaxReceiptFileBytes + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got > kMaxReceiptFileBytes) {
    error = TooLarge(got);
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ReadReceiptText(const std::string& path, std::string& text, std::string& error) {
  // Others write into the scan folder's tree: a link swapped in for a
  // receipt file must never make the driver read (and then print, answer
  // with or file away) a file it leads to.
  FileDescriptor file = OpenRegularFile(path, O_RDONLY);
  if (!file) {
    error = IsNotARegularFile(errno) ? "not a regular file" : std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // Judged before anything is read: a file of many megabytes costs nothing.
  if (static_cast<uint64_t>(st.st_size) > kMaxReceiptFileBytes) {
    error = TooLarge(static_cast<uint64_t>(st.st_size));
    return false;
  }
  std::string bytes;
  if (!ReadUpToTheLimit(file.get(), static_cast<size_t>(st.st_size), bytes, error)) return false;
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
