#include "console/console_assets.h"

#include <cstddef>

namespace tarvo {

namespace console_data {
extern const unsigned char kConsoleAsset_index_html[];
extern const std::size_t kConsoleAssetSize_index_html;
extern const unsigned char kConsoleAsset_console_css[];
extern const std::size_t kConsoleAssetSize_console_css;
extern const unsigned char kConsoleAsset_console_js[];
extern const std::size_t kConsoleAssetSize_console_js;
}  // namespace console_data

namespace {

std::string_view View(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::optional<ConsoleAsset> FindConsoleAsset(std::string_view path) {
  using namespace console_data;
  if (path == "/" || path == "/index.html") {
    return ConsoleAsset{View(kConsoleAsset_index_html, kConsoleAssetSize_index_html), "text/html; charset=utf-8"};
  }
  if (path == "/console.css") {
    return ConsoleAsset{View(kConsoleAsset_console_css, kConsoleAssetSize_console_css), "text/css; charset=utf-8"};
  }
  if (path == "/console.js") {
    return ConsoleAsset{View(kConsoleAsset_console_js, kConsoleAssetSize_console_js),
                        "text/javascript; charset=utf-8"};
  }
  return std::nullopt;
}

}  // namespace tarvo
