/*
 * Pure text helpers that take string views and return new values: trimming, case changes,
 * splitting, replacing and a strict integer parse. The UTF-8 upper case decodes one sequence at a
 * time, maps its code point through fixed letter ranges and re-encodes only letters that change,
 * copying all else byte for byte.
 */
#include "common/text.h"

#include <charconv>

namespace tarvo {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string TrimLeft(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return std::string(text.substr(start));
}

std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// The upper-case code point of a lower-case letter, or the code point itself.
char32_t UpperCodePoint(char32_t c) {
  // Letters of ASCII and Latin-1 lie 0x20 above their capitals: â U+00E2 gives U+00C2, while ß
  // U+00DF stays because it is below 0xE0.
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;  // U+00F7 is the division sign
  if (c == 0xFF) return 0x178;                      // ÿ -> Ÿ
  if (c == 0x131) return U'I';                      // dotless i
  if (c == 0x17F) return U'S';                      // long s
  // Latin Extended-A pairs each capital with the letter after it, except in
  // the two runs that start on an odd code point (Ĺ..ň and Ź..ž).
  bool odd_run = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  // Example: ă U+0103 is odd outside the odd runs, so it gives U+0102; ľ U+013E is even inside the
  // Ĺ..ň run, so it gives U+013D. U+0138, U+0149 and U+0178 come back as they are.
  if (c >= 0x100 && c <= 0x17E && c != 0x138 && c != 0x149 && c != 0x178) {
    bool lower = odd_run ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? c - 1 : c;
  }
  if (c == 0x219 || c == 0x21B) return c - 1;  // ș -> Ș, ț -> Ț
  return c;
}

// Decodes the UTF-8 sequence at text[i]: its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& code_point) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: C8 starts two bytes, so ș C8 99 decodes to (0x08 << 6) | 0x19
  // = U+0219.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is invalid, so reading never passes text.size().
  if (len == 0 || i + len > text.size()) return 0;
  if (len == 2 && c < 0xC2) return 0;  // overlong
  code_point = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return len;
}

// Every capital UpperCodePoint gives lies below U+0800: one or two bytes.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // Two bytes, high bits first: U+0218 gives C0|08 = C8 and 80|18 = 98.
  out.push_back(static_cast<char>(0xC0 | (c >> 6)));
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace

std::string ToUpperUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t len = DecodeUtf8(text, i, c);
    char32_t upper = len == 0 ? c : UpperCodePoint(c);
    // An invalid sequence copies only its first byte, so decoding resumes at the next one; an
    // unchanged letter keeps its original bytes.
    if (len == 0 || upper == c) {
      size_t keep = len == 0 ? 1 : len;
      out.append(text.substr(i, keep));
      i += keep;
      continue;
    }
    AppendUtf8(out, upper);
    i += len;
  }
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      current += c;
      continue;
    }
    lines.push_back(std::move(current));
    current.clear();
    // CR followed by LF is one line end, so "a\r\nb" gives two lines, not an empty one between
    // them.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  // A trailing end of line adds no empty last line; empty lines in the middle are kept.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the text comes back
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(text.substr(start, pos - start));
    out.append(to);
    // The search resumes after the replaced match, so inserted text is never searched: "aaa" with
    // "aa" to "a" gives "aa".
    start = pos + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool ParseInt32(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (*begin == '+') ++begin;  // std::from_chars rejects a leading plus
  if (begin == end) return false;
  int parsed = 0;
  auto [ptr, ec] = std::from_chars(begin, end, parsed);
  // from_chars reports an error on overflow, and ptr short of end means trailing text such as " "
  // or "x10"; either way value is left untouched.
  if (ec != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

}  // namespace tarvo
