/*
 * Finds a request path in the build-time table by exact string comparison, after mapping "/" to
 * the page. The returned view covers the stored bytes and leaves out their trailing NUL.
 */
#include "console/console_assets.h"

#include <span>

#include "console/console_asset_table.h"

namespace tarvo {

std::optional<ConsoleAsset> FindConsoleAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const console_data::EmbeddedFile& file : std::span(console_data::kFiles, console_data::kFileCount)) {
    if (path == file.path) {
      return ConsoleAsset{{reinterpret_cast<const char*>(file.bytes), file.size}, file.content_type};
    }
  }
  return std::nullopt;
}

}  // namespace tarvo
