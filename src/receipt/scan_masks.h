// Which receipt file the scan loop takes next: the file masks of the
// ExtensiiBon setting and the choice among the files of the scan folder.
// Pure functions over their arguments and the file system; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// "bon; .txt ;*.inp" -> "*.bon", "*.txt", "*.inp"; an empty setting means
// "*.bon;*.inp". Empty items between separators are dropped, and a setting
// left with none at all means the default too.
std::vector<std::string> BuildScanMasks(std::string_view extensii_bon);
// False for a setting that names no mask (blank, or separators alone).
bool HasUsableScanMask(std::string_view extensii_bon);

// Wildcards "*" and "?", letters compared without regard to case.
bool MatchesScanMask(const std::string& file_name, const std::string& mask);

// The next file to handle: the first mask that matches anything wins, and
// within it the first name in byte order. Only regular files count (no
// folders, links, devices), and names starting with "." are skipped, so
// temporary files written beside a receipt never get picked up. Empty when
// there is none or the folder cannot be read.
std::filesystem::path FindReceiptFile(const std::filesystem::path& folder, const std::vector<std::string>& masks);

}  // namespace tarvo
