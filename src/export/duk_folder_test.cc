// The DUK folder's paths, the runtime it carries or the system's, and the
// folders made with their error texts.
#include "export/duk_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The paths are only joined as text, with no filesystem access, so a home with a space that need
// not exist still gives exactly these strings.
TEST(DukFolder, PathsLieUnderTheHomeFolder) {
  const fs::path home = "/srv/tarvo home";
  EXPECT_EQ(DukFolder(home), "/srv/tarvo home/DUK");
  EXPECT_EQ(DukTempFolder(home), "/srv/tarvo home/DUK/temp");
  EXPECT_EQ(DukIntegratorJar(home), "/srv/tarvo home/DUK/DUKIntegrator.jar");
  EXPECT_EQ(DukVersionsFile(home), "/srv/tarvo home/duk.ini");
}

TEST(DukFolder, TheFolderOwnRuntimeWinsOnlyWhenItCanRun) {
  TempDir home;
  // With nothing under DUK the stat fails, so the bare name comes back.
  EXPECT_EQ(DukJava(home.path()), "java");
  fs::create_directories(home.path() / "DUK/jre/bin");
  const fs::path own = home.path() / "DUK/jre/bin/java";
  home.Write("DUK/jre/bin/java", "#!/bin/sh\n");
  ::chmod(own.c_str(), 0644);
  EXPECT_EQ(DukJava(home.path()), "java") << "a runtime that cannot be executed is not taken";
  ::chmod(own.c_str(), 0755);
  EXPECT_EQ(DukJava(home.path()), own);
}

TEST(DukFolder, FoldersAreMadeAndKept) {
  TempDir home;
  std::string error;
  ASSERT_TRUE(EnsureDukFolders(home.path(), error)) << error;
  home.Write("DUK/temp/kept.rar", "x");
  // The second call meets EEXIST on both folders, which counts as success, and leaves what they
  // hold untouched.
  ASSERT_TRUE(EnsureDukFolders(home.path(), error)) << error;
  EXPECT_TRUE(home.Exists("DUK/temp/kept.rar"));
}

TEST(DukFolder, EachFolderThatCannotBeMadeHasItsText) {
  struct Case {
    const char* blocker;  // a file where the folder should be
    std::string text;
  };
  TempDir home;
  const Case cases[] = {
      {"DUK", "Error Creating GeneralDUKFolder:" + (home.path() / "DUK").string()},
      {"DUK/temp", "Error Creating DUK_Temp_Folder:" + (home.path() / "DUK/temp").string()},
  };
  for (const Case& c : cases) {
    // Each case starts with no DUK folder. For the temp case DUK is made first, so the first step
    // passes and the blocking file sits at DUK/temp.
    fs::remove_all(home.path() / "DUK");
    if (std::string(c.blocker) == "DUK/temp") fs::create_directory(home.path() / "DUK");
    home.Write(c.blocker, "not a folder");
    std::string error;
    EXPECT_FALSE(EnsureDukFolders(home.path(), error)) << c.blocker;
    EXPECT_EQ(error, c.text);
  }
}

}  // namespace
}  // namespace tarvo
