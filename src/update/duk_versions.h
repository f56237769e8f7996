// The DUK versions file of the update service: one "name=version" a line,
// each name beginning with "DUK" in any case, and naming a plain archive file
// (the file is unsigned: its names must never lead out of DUK/temp). Pure
// functions, any thread.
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

// Whether `name` is a file name of its own: letters, digits, ".", "_" and "-"
// only, and neither ".", ".." nor a bare ".rar".
bool IsPlainArchiveName(const std::string& name);

// The entries in the order served; false with the error text the updater reports when the list
// is empty, a line is no DUK entry, or an entry's archive is no plain file name (and then no
// entries).
bool ParseDukVersions(const std::string& text, std::vector<DukEntry>& entries, std::string& error);

}  // namespace tarvo
