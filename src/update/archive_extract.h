// Unpacking a downloaded archive (RAR, or any format libarchive reads) into a
// folder, keeping the paths stored in it. An archive must not write outside
// its folder: an entry with an absolute path or a ".." component, or a link
// whose target leads outside, refuses the whole archive before anything is
// written. Safe from any thread; the caller serialises work on one folder.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

bool ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string& error);

// An entry's stored path that lands inside the folder: relative, with no ".."
// component.
bool ArchivePathStaysInside(const std::string& path);
// A symbolic link stored at `link_path` whose target, read from the folder
// holding the link, does not climb out of the folder.
bool ArchiveLinkStaysInside(const std::string& link_path, const std::string& target);

}  // namespace tarvo
