// Any versions file the update service sends (it is not signed): it parses
// into DUK entries or fails with a text, and every entry's archive is a plain
// file name whose download path stays directly inside DUK/temp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "update/duk_versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<tarvo::DukEntry> entries;
  std::string error;
  if (!tarvo::ParseDukVersions(text, entries, error)) {
    if (error.empty() || !entries.empty()) std::abort();
    return 0;
  }
  if (entries.empty()) std::abort();
  const fs::path temp = "/srv/tarvo/DUK/temp";
  for (const auto& entry : entries) {
    if (!tarvo::StartsWith(tarvo::ToUpperAscii(entry.name), "DUK")) std::abort();
    const std::string archive = entry.ArchiveName();
    if (!tarvo::IsPlainArchiveName(archive)) std::abort();
    const fs::path target = (temp / archive).lexically_normal();
    if (target.parent_path() != temp || target.filename() != archive) std::abort();
  }
  return 0;
}
