#include "console/console_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(TARVO_CONSOLE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files CMake embeds, by their names under src/console.
std::vector<std::string> ListedFiles() {
  std::vector<std::string> files;
  std::stringstream list(TARVO_CONSOLE_ASSETS);
  for (std::string file; std::getline(list, file, ',');) files.push_back(file);
  return files;
}

std::string ExpectedType(const std::string& file) {
  const struct {
    const char* extension;
    const char* type;
  } types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
  };
  for (const auto& t : types) {
    std::string_view extension = t.extension;
    if (file.size() > extension.size() && file.ends_with(extension)) return t.type;
  }
  ADD_FAILURE() << "no content type expected for " << file;
  return "";
}

// The served bytes are the files' bytes, whole (no lost tail, no added
// terminator), under the type the browser needs to run them; each file is
// served under its name in the source folder.
TEST(ConsoleAssets, ServesEachFileByteForByte) {
  std::vector<std::pair<std::string, std::string>> cases = {{"/", "index.html"}};
  for (const std::string& file : ListedFiles()) cases.emplace_back("/" + file, file);
  for (const auto& [path, file] : cases) {
    SCOPED_TRACE(path);
    auto asset = FindConsoleAsset(path);
    ASSERT_TRUE(asset.has_value());
    std::string expected = ReadSource(file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(asset->content, expected);
    EXPECT_EQ(asset->content_type, ExpectedType(file));
  }
}

// The paths that existed before the scripts were split stay where they were:
// bookmarks and the end-to-end tests ask for them.
TEST(ConsoleAssets, KeepsTheFirstPaths) {
  for (const char* path : {"/", "/index.html", "/console.css", "/console.js"}) {
    EXPECT_TRUE(FindConsoleAsset(path).has_value()) << path;
  }
}

TEST(ConsoleAssets, UnknownPathsAreNotServed) {
  for (const char* path : {"", "/index.htm", "/console.js/", "/CONSOLE.JS", "/../console.js", "/api/v1/console/state",
                           "/console.css?x=1", "index.html", "/js/link.js/", "/JS/link.js", "/js/Link.js",
                           "/js/../console.js", "/js/./link.js", "/js//link.js", "//js/link.js", "/js/../js/link.js",
                           "js/link.js", "/link.js", "/js/", "/js", "/js/link.js?v=2", "/js/link", "/js/no_such.js",
                           "/console_assets.h", "/CMakeLists.txt", "/embed_assets.cmake"}) {
    EXPECT_FALSE(FindConsoleAsset(path).has_value()) << path;
  }
}

// "dir/./a/../b.js" relative to the page that names it, as the browser resolves it.
std::string Resolve(const std::string& from, const std::string& reference) {
  std::vector<std::string> parts;
  std::string joined = reference.starts_with("/") ? reference : from.substr(0, from.rfind('/') + 1) + reference;
  std::stringstream segments(joined.substr(1));
  for (std::string segment; std::getline(segments, segment, '/');) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(segment);
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  if (joined.ends_with("/")) path += "/";
  return path;
}

// Every script and style sheet the page loads, and every module a script
// imports, is served: a module missing from the CMake list would leave the
// console blank.
TEST(ConsoleAssets, EverythingThePageLoadsIsServed) {
  const std::regex page_reference(R"re((?:src|href)="(/[^"]*)")re");
  const std::regex module_reference(R"re((?:\bfrom|\bimport)\s*\(?\s*['"]([^'"]+)['"])re");
  std::set<std::string> referenced;
  for (const std::string& file : ListedFiles()) {
    if (!file.ends_with(".html") && !file.ends_with(".js")) continue;
    const std::string path = "/" + file;
    auto asset = FindConsoleAsset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    const std::string text(asset->content);
    const std::regex& pattern = file.ends_with(".html") ? page_reference : module_reference;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match) {
      std::string target = Resolve(path, (*match)[1].str());
      referenced.insert(target);
      EXPECT_TRUE(FindConsoleAsset(target).has_value()) << path << " loads " << (*match)[1].str();
    }
  }
  // The scan itself found the page's script and the entry's modules.
  EXPECT_TRUE(referenced.contains("/console.js"));
  EXPECT_TRUE(referenced.contains("/console.css"));
  EXPECT_TRUE(referenced.contains("/js/link.js"));
}

// The server puts the run's token in place of this placeholder; without it the
// page could not send a single action.
TEST(ConsoleAssets, PageCarriesTheTokenPlaceholder) {
  auto page = FindConsoleAsset("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->content.find(R"(<meta name="tarvo-console-token" content="{{CONSOLE_TOKEN}}">)"),
            std::string_view::npos);
}

// Modules run only from a module script; a classic one would stop at the
// first import.
TEST(ConsoleAssets, PageLoadsTheScriptAsAModule) {
  auto page = FindConsoleAsset("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->content.find(R"(<script type="module" src="/console.js"></script>)"), std::string_view::npos);
}

}  // namespace
}  // namespace tarvo
