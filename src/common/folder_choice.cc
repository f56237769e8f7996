#include "common/folder_choice.h"

#include <algorithm>

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// "/a/b/../" as "/a": no dots, no trailing separator.
fs::path Normal(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::vector<std::string> SubFolders(const fs::path& folder) {
  std::vector<std::string> folders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) folders.push_back(it->path().string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<std::string> FolderChoices(const fs::path& folder) {
  const fs::path shown = Normal(folder);
  std::vector<std::string> choices = {shown.string()};
  const fs::path parent = shown.has_relative_path() ? shown.parent_path() : shown;
  if (parent != shown) choices.push_back(parent.string());
  for (auto& sub : SubFolders(shown)) choices.push_back(std::move(sub));
  return choices;
}

fs::path NearestExistingFolder(const fs::path& folder) {
  fs::path candidate = Normal(folder);
  if (candidate.is_relative()) candidate = "/" / candidate;
  std::error_code ec;
  while (!fs::is_directory(candidate, ec)) {
    if (!candidate.has_relative_path()) return "/";
    candidate = candidate.parent_path();
  }
  return candidate;
}

}  // namespace tarvo
