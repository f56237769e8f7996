// The web console's files (page, style sheet, scripts), compiled into the
// program. The page carries the placeholder {{CONSOLE_TOKEN}} in its
// "tarvo-console-token" meta tag; the server puts the run's token there
// before sending it.
//
// Thread contract: the assets are constant data; any thread may look them up.
#pragma once

#include <optional>
#include <string_view>

namespace tarvo {

struct ConsoleAsset {
  std::string_view content;
  const char* content_type;
};

// The file embedded under exactly this path ("/index.html", "/console.css",
// "/console.js", "/js/<module>.js"; "/" is the page); nullopt for any other
// path. Paths are not normalised: "/js/../console.js" is unknown.
std::optional<ConsoleAsset> FindConsoleAsset(std::string_view path);

}  // namespace tarvo
