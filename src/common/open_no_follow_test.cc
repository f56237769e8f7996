// What a name may hold in a folder others write to, and what opening it
// without following links makes of each.
#include "common/open_no_follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class OpenNoFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "exports" / "luna");
    dir_.Write("home/settings.ini", "SMTP_PASSWORD=secret");
    dir_.Write("exports/luna/raport.zip", "zip bytes");
  }
  TempDir dir_;
};

TEST_F(OpenNoFollow, OnlyAPlainFileOpensAndTheRestSaysWhatItIs) {
  const fs::path d = dir_.path();
  fs::create_symlink(d / "home" / "settings.ini", d / "link.bon");
  fs::create_symlink(d / "home", d / "folder-link.bon");
  fs::create_directory(d / "folder.bon");
  ASSERT_EQ(::mkfifo((d / "pipe.bon").c_str(), 0600), 0);
  dir_.Write("plain.bon", "S,1");
  struct Case {
    const char* name;
    int error;  // 0: opened
  };
  // A pipe with no writer would hold a blocking open for ever: it is refused at once.
  for (const Case& c : {Case{"plain.bon", 0}, Case{"link.bon", ELOOP}, Case{"folder-link.bon", ELOOP},
                        Case{"folder.bon", EISDIR}, Case{"pipe.bon", EINVAL}, Case{"missing.bon", ENOENT}}) {
    for (int flags : {O_RDONLY, O_RDWR}) {
      errno = 0;
      FileDescriptor file = OpenRegularFile(d / c.name, flags);
      const int failed = file ? 0 : errno;
      EXPECT_EQ(failed, c.error) << c.name;
      EXPECT_EQ(IsNotARegularFile(failed), c.error != 0 && c.error != ENOENT) << c.name;
    }
  }
  std::string bytes, error;
  ASSERT_TRUE(ReadRegularFile(d / "plain.bon", bytes, error)) << error;
  EXPECT_EQ(bytes, "S,1");
  EXPECT_FALSE(ReadRegularFile(d / "link.bon", bytes, error));
  EXPECT_EQ(bytes, "S,1");  // untouched by the refused read
  // Nothing is ever created, whatever the caller asks for.
  EXPECT_FALSE(OpenRegularFile(d / "new.bon", O_WRONLY | O_CREAT));
  EXPECT_FALSE(fs::exists(d / "new.bon"));
}

TEST_F(OpenNoFollow, BeneathTheRootNoLinkIsFollowedAndNoNameLeaves) {
  const fs::path d = dir_.path();
  fs::create_symlink(d / "home", d / "exports" / "home-link");
  fs::create_symlink(d / "home" / "settings.ini", d / "exports" / "luna" / "settings.ini");
  fs::create_symlink(d / "exports" / "luna" / "raport.zip", d / "exports" / "luna" / "inside-link.zip");
  fs::create_directory(d / "exports" / "luna" / "sub");
  struct Case {
    std::vector<std::string> names;
    bool opened;
  };
  const Case cases[] = {
      {{"luna", "raport.zip"}, true},
      {{"home-link", "settings.ini"}, false},  // a folder replaced by a link
      {{"luna", "settings.ini"}, false},       // the file replaced by a link
      {{"luna", "inside-link.zip"}, false},    // even one that stays inside
      {{"luna", "sub"}, false},
      {{"luna", "missing.zip"}, false},
      {{"..", "home", "settings.ini"}, false},
      {{"luna", "..", "..", "home", "settings.ini"}, false},
      {{"luna/../../home", "settings.ini"}, false},
      {{"luna", ""}, false},
      {{"luna", "."}, false},
      {{"luna", std::string("raport.zip\0x", 12)}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    FileDescriptor file = OpenBeneath(PathBeneath{d / "exports", c.names}, O_RDONLY, error);
    std::string what;
    for (const auto& name : c.names) what += "/" + name;
    ASSERT_EQ(static_cast<bool>(file), c.opened) << what;
    if (!c.opened) {
      EXPECT_NE(error, "") << what;
      continue;
    }
    std::string bytes;
    ASSERT_TRUE(ReadAll(file.get(), bytes, error)) << error;
    EXPECT_EQ(bytes, "zip bytes");
  }
}

}  // namespace
}  // namespace tarvo
