/*
 * Turns mail data into header field text. Base64 feeds both the encoded words of EncodeHeaderText
 * and the non-ASCII attachment names, while printable ASCII passes as it is, quoted where needed.
 * Every text first has each carriage return and line feed turned into a blank. MailDate and
 * MessageId read local time through localtime_r, and MessageId keeps a per-process random part and
 * an atomic counter as static state.
 */
#include "mail/mail_headers.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <random>

namespace tarvo {

namespace {

// 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word
// stays within the 75 characters an encoded word may have.
constexpr size_t kEncodedWordBytes = 45;

// A UTF-8 continuation byte has its top two bits set to 10; a cut before one would split a letter.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Tab and DEL also count as not plain, so a subject with a tab is sent encoded.
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // One blank per byte: "\r\n" becomes two blanks, and the length stays the same.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// The characters RFC 2231 lets stand as they are in an extended value.
bool IsAttributeChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Inside a quoted string only the quote and the backslash need a backslash in front.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": "fo" becomes "Zm8=".
  if (i < bytes.size()) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeHeaderText(std::string_view utf8) {
  std::string text = WithoutLineBreaks(utf8);
  // Plain text that holds "=?" is encoded too, so a reader cannot take it for the start of an
  // encoded word.
  if (IsPlainAscii(text) && text.find("=?") == std::string::npos) return text;
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(start + kEncodedWordBytes, text.size());
    while (end < text.size() && end > start + 1 && IsContinuationByte(text[end])) --end;
    // Words after the first go on continuation lines, folded with CRLF and a blank.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(text).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string AttachmentDisposition(std::string_view file_name) {
  std::string name = WithoutLineBreaks(file_name);
  if (IsPlainAscii(name)) return "attachment; filename=" + Quoted(name);
  std::string encoded = "attachment; filename*=UTF-8''";
  for (unsigned char c : name) {
    if (IsAttributeChar(c)) {
      encoded += static_cast<char>(c);
    } else {
      char escape[4];
      // Each byte outside the allowed set becomes "%" and two upper-case hex digits, a blank
      // giving %20; the three characters and the terminator fill escape.
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

std::string AttachmentContentType(std::string_view file_name) {
  std::string name = WithoutLineBreaks(file_name);
  if (IsPlainAscii(name)) return "application/octet-stream; name=" + Quoted(name);
  // A non-ASCII name goes whole into one encoded word inside the quotes, without the splitting
  // EncodeHeaderText does.
  return "application/octet-stream; name=\"=?UTF-8?B?" + Base64(name) + "?=\"";
}

std::string MailDate(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  ::localtime_r(&when, &local);
  // tm_gmtoff is in seconds east of UTC: 7200 gives 120 minutes and "+0200", and -19800 gives
  // "-0530".
  long offset_minutes = local.tm_gmtoff / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0) offset_minutes = -offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, sign, offset_minutes / 60, offset_minutes % 60);
  return text;
}

std::string MessageId(std::time_t when, std::string_view domain) {
  // Drawn once, on the first call; a static's initialization runs once even with several threads.
  static const uint64_t process_part = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32) ^ random();
  }();
  static std::atomic<uint64_t> counter{0};
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[96];
  std::snprintf(text, sizeof text, "<%02d%02d%04d%02d%02d%02d.%016" PRIx64 ".%" PRIu64 "@", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, process_part,
                ++counter);
  return text + std::string(domain) + ">";
}

std::string AddressDomain(std::string_view address) {
  size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

}  // namespace tarvo
