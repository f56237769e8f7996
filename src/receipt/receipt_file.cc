#include "receipt/receipt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "common/file_text.h"
#include "common/text.h"

namespace tarvo {

namespace {

std::string TooLarge(uint64_t size) {
  return "file of " + std::to_string(size) + " bytes is over the limit of " + std::to_string(kMaxReceiptFileBytes) +
         " bytes";
}

// The size is judged on the open descriptor, and the read stops one byte
// past the limit, so a file that grows after the check is still refused
// without ever holding more than the limit in memory. A link is not followed:
// what the scan folder holds is read, not what it points to.
bool ReadBoundedBytes(const std::string& path, std::string& bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxReceiptFileBytes) {
    error = TooLarge(static_cast<uint64_t>(st.st_size));
    ok = false;
  }
  if (ok) {
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (ok) {
      if (got == bytes.size()) {
        if (bytes.size() > kMaxReceiptFileBytes) break;
        bytes.resize(std::min(bytes.size() + 4096, kMaxReceiptFileBytes + 1));
      }
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        ok = false;
      } else if (n == 0) {
        break;
      } else {
        got += static_cast<size_t>(n);
      }
    }
    bytes.resize(got);
    if (ok && got > kMaxReceiptFileBytes) {
      error = TooLarge(got);
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace

bool ReadReceiptText(const std::string& path, std::string& text, std::string& error) {
  std::string bytes;
  if (!ReadBoundedBytes(path, bytes, error)) return false;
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
