// The DUK versions file of the update service: one "name=version" a line,
// each name beginning with "DUK" in any case. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

struct DukEntry {
  std::string name;     // key in duk.ini
  std::string version;  // as served
  // The entry's archive: its name without the first four characters, ".rar".
  std::string ArchiveName() const;
};

// The entries in the order served; false with the error text the updater reports when the list
// is empty or a line is no DUK entry.
bool ParseDukVersions(const std::string& text, std::vector<DukEntry>& entries, std::string& error);

}  // namespace tarvo
