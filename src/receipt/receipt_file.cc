#include "receipt/receipt_file.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/codepage.h"
#include "common/text.h"

namespace tarvo {

namespace {

std::string Utf16ToUtf8(const std::string& bytes, bool big_endian) {
  iconv_t cd = iconv_open("UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size() & ~static_cast<size_t>(1);
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // An unpaired surrogate: skip its two bytes and mark the gap.
    in_ptr += 2;
    in_left = in_left >= 2 ? in_left - 2 : 0;
    if (out_left > 0) {
      *out_ptr++ = '?';
      --out_left;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

bool ReadReceiptText(const std::string& path, std::string& text, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxReceiptFileBytes) {
    error = "file of " + std::to_string(st.st_size) + " bytes is over the limit of " +
            std::to_string(kMaxReceiptFileBytes) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    text = bytes.substr(3);
  } else if (bytes.rfind("\xFF\xFE", 0) == 0) {
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.rfind("\xFE\xFF", 0) == 0) {
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    text = IsValidUtf8(bytes) ? bytes : DeviceToUtf8(bytes);
  }
  return true;
}

bool LoadReceiptLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::string text;
  if (!ReadReceiptText(path, text, error)) return false;
  lines = SplitLines(text);
  return true;
}

}  // namespace tarvo
