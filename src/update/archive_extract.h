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

}  // namespace tarvo
