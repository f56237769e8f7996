/*
 * Reads a file whole into a string and turns text bytes into UTF-8 in a fixed order: byte-order
 * mark first, then UTF-8 validity, then Windows-1250.
 */
#include "common/file_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/codepage.h"

namespace tarvo {

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    // A read failure with errno unset is reported as EIO.
    error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  bytes = buffer.str();
  return true;
}

std::string TextBytesToUtf8(const std::string& bytes) {
  std::string text;
  if (DecodeMarkedText(bytes, text)) return text;
  return IsValidUtf8(bytes) ? bytes : DeviceToUtf8(bytes);
}

}  // namespace tarvo
