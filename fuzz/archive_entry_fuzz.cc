// Any entry name and link target a downloaded archive can carry: an entry the
// checks let through must land inside the extraction folder, and so must the
// target of a link they let through, judged here independently by the
// path's lexical normal form. Input: the entry's path, a NUL, the link target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "update/archive_extract.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFolder = "/srv/tarvo/DUK";

// Inside the folder, or the folder itself, once "." and ".." are resolved.
bool LexicallyInside(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  auto part = normal.begin();
  for (const auto& folder_part : kFolder) {
    if (part == normal.end() || *part != folder_part) return false;
    ++part;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  // libarchive hands names over as C strings: nothing after a NUL is a name.
  const std::string path = input.substr(0, split);
  std::string target = split == std::string::npos ? "" : input.substr(split + 1);
  target = target.substr(0, target.find('\0'));
  if (!tarvo::ArchivePathStaysInside(path)) return 0;
  if (!LexicallyInside(kFolder / path)) std::abort();
  if (!target.empty() && tarvo::ArchiveLinkStaysInside(path, target) &&
      !LexicallyInside((kFolder / path).parent_path() / target)) {
    std::abort();
  }
  return 0;
}
