#include "update/duk_versions.h"

#include "common/text.h"

namespace tarvo {

std::string DukEntry::ArchiveName() const { return (name.size() > 4 ? name.substr(4) : "") + ".rar"; }

bool ParseDukVersions(const std::string& text, std::vector<DukEntry>& entries, std::string& error) {
  entries.clear();
  std::string all = Trim(text);
  if (all.empty()) {
    error = "GetOnlineVersions: list of files is empty";
    return false;
  }
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    std::string line = Trim(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!StartsWith(ToUpperAscii(line), "DUK")) {
      error = "GetOnlineVersions: " + line + " does not look like a DUK_FILE";
      return false;
    }
    size_t equals = line.find('=');
    entries.push_back({line.substr(0, equals), equals == std::string::npos ? "" : line.substr(equals + 1)});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace tarvo
