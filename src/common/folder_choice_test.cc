#include "common/folder_choice.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(FolderChoice, TheFolderItsParentAndItsSubFolders) {
  TempDir home;
  for (const char* sub : {"Bonuri/BonOK", "Casa 2", "Arhiva"}) fs::create_directories(home.path() / sub);
  home.Write("Bonuri/receipt.bon", "not a folder");
  const std::string root = home.path().string();
  EXPECT_EQ(SubFolders(home.path()), (Paths{root + "/Arhiva", root + "/Bonuri", root + "/Casa 2"}));
  EXPECT_EQ(FolderChoices(home.path() / "Bonuri"),
            (Paths{root + "/Bonuri", root, root + "/Bonuri/BonOK"}));
  EXPECT_EQ(FolderChoices(home.path() / "Bonuri" / ".."), (Paths{root, home.path().parent_path().string(),
                                                                 root + "/Arhiva", root + "/Bonuri",
                                                                 root + "/Casa 2"}));
  EXPECT_EQ(FolderChoices("/").front(), "/") << "no parent above the root";
  EXPECT_TRUE(SubFolders(home.path() / "missing").empty());
}

TEST(FolderChoice, AMissingFolderOpensAtTheNearestOneAbove) {
  TempDir home;
  fs::create_directories(home.path() / "Bonuri");
  EXPECT_EQ(NearestExistingFolder(home.path() / "Bonuri"), home.path() / "Bonuri");
  EXPECT_EQ(NearestExistingFolder(home.path() / "Bonuri" / "noi" / "azi"), home.path() / "Bonuri");
  EXPECT_EQ(NearestExistingFolder(""), "/");
  EXPECT_EQ(NearestExistingFolder("relative/path"), "/");
}

}  // namespace
}  // namespace tarvo
