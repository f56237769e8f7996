/*
 * Converts between UTF-8 and Windows-1250 through iconv, with ASCII fast paths that skip it, and
 * inspects UTF-8 by lead and continuation bytes. Utf8ToDevice first rewrites comma-below letters
 * to their cedilla forms, then hands the text to a per-thread Converter that turns failures into
 * "?". Utf16ToUtf8 opens a converter for each call, and DecodeMarkedText picks its decoder from a
 * byte-order mark. SequenceLength is the one rule behind the validity check, the character count
 * and the prefix.
 */
#include "common/codepage.h"

#include <iconv.h>

#include <cerrno>

#include "common/text.h"

namespace tarvo {

namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// One converter per thread and direction: iconv_t is not thread-safe, and
// opening one per call would cost more than the conversion itself.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view input) {
    std::string out;
    // When iconv_open failed, the input is returned unconverted.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(input);
    // Resets any shift state left by the previous call on this thread.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char buffer[512];
    while (in_left > 0) {
      char* out_ptr = buffer;
      size_t out_left = sizeof(buffer);
      size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.append(buffer, sizeof(buffer) - out_left);
      if (rc != static_cast<size_t>(-1)) continue;
      // E2BIG only means the 512-byte buffer filled; it has just been appended, so the loop goes
      // on with the remaining input.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an invalid or unmappable input byte; replace it and go on.
      out.push_back('?');
      ++in_ptr;
      --in_left;
      // Clears the conversion state before resuming after the skipped byte.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    // A final call with no input flushes any pending output into the buffer.
    iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
    out.append(buffer, sizeof(buffer) - out_left);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string CommaBelowToCedilla(std::string_view text) {
  std::string out = ReplaceAll(text, "\xC8\x99", "\xC5\x9F");  // ș -> ş
  out = ReplaceAll(out, "\xC8\x98", "\xC5\x9E");               // Ș -> Ş
  out = ReplaceAll(out, "\xC8\x9B", "\xC5\xA3");               // ț -> ţ
  return ReplaceAll(out, "\xC8\x9A", "\xC5\xA2");              // Ț -> Ţ
}

}  // namespace

std::string Utf8ToDevice(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  // The //TRANSLIT suffix asks iconv to approximate characters the code page lacks rather than
  // fail on them.
  thread_local Converter converter("WINDOWS-1250//TRANSLIT", "UTF-8");
  return converter.Convert(CommaBelowToCedilla(utf8));
}

std::string DeviceToUtf8(std::string_view device_bytes) {
  if (IsAscii(device_bytes)) return std::string(device_bytes);
  thread_local Converter converter("UTF-8", "WINDOWS-1250");
  return converter.Convert(device_bytes);
}

namespace {
// Length of the UTF-8 sequence starting at text[i], or 0 when it is invalid.
size_t SequenceLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // A lead byte 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a stray
  // continuation byte 10xxxxxx, or 0xF8 and above, gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // e.g. "\xE3\xBA": 0xE3 asks for 3 bytes but only 2 remain, so it is invalid.
  if (len == 0 || i + len > text.size()) return 0;
  if (len == 2 && c < 0xC2) return 0;  // overlong
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}
}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian, bool* complete) {
  if (complete != nullptr) *complete = bytes.size() % 2 == 0;
  iconv_t cd = iconv_open("UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (complete != nullptr) *complete = false;
    return "";
  }
  // Each two-byte UTF-16 unit becomes at most three UTF-8 bytes and each four-byte pair four, so
  // twice the input plus slack holds everything, "?" marks included.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  // An odd last byte is left out here; complete was already set false for it above.
  size_t in_left = bytes.size() & ~static_cast<size_t>(1);
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // An unpaired surrogate: skip its two bytes and mark the gap.
    if (complete != nullptr) *complete = false;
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

bool DecodeMarkedText(std::string_view bytes, std::string& utf8, bool* complete) {
  // complete starts true, so an unmarked or UTF-8 text reports complete.
  if (complete != nullptr) *complete = true;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8 = std::string(bytes.substr(3));
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    utf8 = Utf16ToUtf8(bytes.substr(2), false, complete);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    utf8 = Utf16ToUtf8(bytes.substr(2), true, complete);
  } else {
    return false;
  }
  return true;
}

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t len = SequenceLength(text, i);
    // An invalid byte counts as one character, so any bytes get a defined count.
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::string Utf8Prefix(std::string_view text, size_t max_chars) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < max_chars; ++count) {
    size_t len = SequenceLength(text, i);
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

}  // namespace tarvo
