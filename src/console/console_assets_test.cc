#include "console/console_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarvo {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(TARVO_CONSOLE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The served bytes are the files' bytes, whole (no lost tail, no added
// terminator), under the type the browser needs to run them.
TEST(ConsoleAssets, ServesEachFileByteForByte) {
  struct Case {
    const char* path;
    const char* file;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/console.css", "console.css", "text/css; charset=utf-8"},
      {"/console.js", "console.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = FindConsoleAsset(c.path);
    ASSERT_TRUE(asset.has_value());
    std::string expected = ReadSource(c.file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(asset->content, expected);
    EXPECT_EQ(asset->content_type, c.type);
  }
}

TEST(ConsoleAssets, UnknownPathsAreNotServed) {
  for (const char* path : {"", "/index.htm", "/console.js/", "/CONSOLE.JS", "/../console.js", "/api/v1/console/state",
                           "/console.css?x=1", "index.html"}) {
    EXPECT_FALSE(FindConsoleAsset(path).has_value()) << path;
  }
}

// The server puts the run's token in place of this placeholder; without it the
// page could not send a single action.
TEST(ConsoleAssets, PageCarriesTheTokenPlaceholder) {
  auto page = FindConsoleAsset("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->content.find(R"(<meta name="tarvo-console-token" content="{{CONSOLE_TOKEN}}">)"),
            std::string_view::npos);
}

}  // namespace
}  // namespace tarvo
