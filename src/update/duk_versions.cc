/*
 * Parses the update service's DUK versions list into name/version entries and checks that each
 * entry's derived archive name is a bare file name. ParseDukVersions walks the trimmed text one
 * line at a time and rejects the whole list at the first bad line. The file-name rule comes from
 * DukEntry::ArchiveName together with IsPlainArchiveName.
 */
#include "update/duk_versions.h"

#include "common/text.h"

namespace tarvo {

// This drops the four-character prefix, so "DUK_jre" gives "jre.rar". A name of four characters or
// fewer, such as "DUK" or "DUK_", gives a bare ".rar", which IsPlainArchiveName refuses.
std::string DukEntry::ArchiveName() const { return (name.size() > 4 ? name.substr(4) : "") + ".rar"; }

bool IsPlainArchiveName(const std::string& name) {
  // ".rar" alone would name the archive after nothing.
  if (name.empty() || name == "." || name == ".." || name == ".rar") return false;
  for (char c : name) {
    // Only ASCII letters, digits, '.', '_' and '-' are allowed. Any separator, space, control byte
    // or byte above 0x7F ends the check.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool ParseDukVersions(const std::string& text, std::vector<DukEntry>& entries, std::string& error) {
  entries.clear();
  std::string all = Trim(text);
  if (all.empty()) {
    error = "GetOnlineVersions: list of files is empty";
    return false;
  }
  size_t start = 0;
  // The whole text is trimmed, so only blank lines in the middle remain. Such a line is empty,
  // fails the DUK prefix test and rejects the list.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    // The length end - start leaves out the newline. Trim then drops the '\r' of a CRLF line, as
    // the test's CRLF input shows.
    std::string line = Trim(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!StartsWith(ToUpperAscii(line), "DUK")) {
      error = "GetOnlineVersions: " + line + " does not look like a DUK_FILE";
      entries.clear();
      return false;
    }
    size_t equals = line.find('=');
    // The split is at the first '=', so any later '=' stays in the version. A line without '='
    // keeps the whole line as its name and gets an empty version.
    DukEntry entry{line.substr(0, equals), equals == std::string::npos ? "" : line.substr(equals + 1)};
    if (!IsPlainArchiveName(entry.ArchiveName())) {
      error = "GetOnlineVersions: " + line + " does not name a plain archive file";
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace tarvo
