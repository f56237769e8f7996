// The folder choosers of the console (where an export goes, which folder the
// driver scans): the machine's folders are the program's, so the program
// lists them and the page only shows the list. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

// The folders directly inside `folder`, as full paths sorted by name; none
// when it cannot be read.
std::vector<std::string> SubFolders(const std::filesystem::path& folder);

// What a chooser shows while the operator looks at `folder`: the folder
// itself, then its parent (to go up), then its sub-folders.
std::vector<std::string> FolderChoices(const std::filesystem::path& folder);

// `folder`, or the nearest folder above it that exists (a typed path that
// is not there yet still opens the chooser close to it); "/" at worst.
std::filesystem::path NearestExistingFolder(const std::filesystem::path& folder);

}  // namespace tarvo
