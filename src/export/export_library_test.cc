// Which export libraries are loaded: copies of the stand-in library (which
// loads fine anywhere) laid out in folders of the modes and owners a shop
// could have, so a refusal can only come from the rule about who may have
// placed or changed the file.
#include "export/export_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/temp_dir.h"
#include "common/text.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A user that owns nothing of the program's; only root can give it files.
constexpr uid_t kOtherUser = 65534;

class ExportLibraryRuleTest : public ::testing::Test {
 public:
  // A folder under the test's own, with the given mode (set after creation,
  // so the umask does not change it).
  fs::path Folder(const std::string& name, mode_t mode) {
    fs::path folder = temp_.path() / name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    return folder;
  }
  // A copy of the stand-in library with the given mode.
  fs::path Library(const fs::path& folder, mode_t mode = 0755) {
    fs::path file = folder / "libexport.so";
    fs::copy_file(TARVO_EXPORT_STANDIN, file, fs::copy_options::overwrite_existing);
    ::chmod(file.c_str(), mode);
    return file;
  }
  fs::path Link(const fs::path& folder, const fs::path& target) {
    fs::path link = folder / "link.so";
    fs::create_symlink(target, link);
    return link;
  }

 protected:
  TempDir temp_;
};

struct Layout {
  const char* what;
  std::function<fs::path(ExportLibraryRuleTest&)> make;  // the path to load
  const char* refusal;  // part of the reason, or null when the library loads
  bool gives_files_away = false;  // needs root to chown to another user
};

TEST_F(ExportLibraryRuleTest, OnlyAFileNobodyElseCouldHavePlacedOrChangedIsLoaded) {
  const Layout layouts[] = {
      {"own folder, own file", [](auto& t) { return t.Library(t.Folder("ok", 0755)); }, nullptr},
      {"a sticky folder open to all, the file below it own",
       [](auto& t) { return t.Library(t.Folder("sticky", 01777)); }, nullptr},
      {"a link in an own folder to an own file",
       [](auto& t) { return t.Link(t.Folder("links", 0755), t.Library(t.Folder("real", 0755))); }, nullptr},
      {"a folder anyone may write, without the sticky bit",
       [](auto& t) { return t.Library(t.Folder("open", 0777)); }, "poate fi scris si de alti utilizatori"},
      {"a folder the group may write",
       [](auto& t) { return t.Library(t.Folder("group", 0775)); }, "poate fi scris si de alti utilizatori"},
      {"a folder higher up anyone may write",
       [](auto& t) {
         t.Folder("up", 0777);
         return t.Library(t.Folder("up/inner", 0755));
       },
       "folderul"},
      {"a file the group may write", [](auto& t) { return t.Library(t.Folder("gw", 0755), 0775); },
       "fisierul"},
      {"a file anyone may write", [](auto& t) { return t.Library(t.Folder("ow", 0755), 0757); }, "fisierul"},
      {"a link kept in a folder anyone may write",
       [](auto& t) { return t.Link(t.Folder("openlinks", 0777), t.Library(t.Folder("real2", 0755))); },
       "poate fi scris si de alti utilizatori"},
      {"a link to a file in a folder anyone may write",
       [](auto& t) { return t.Link(t.Folder("links2", 0755), t.Library(t.Folder("open2", 0777))); },
       "poate fi scris si de alti utilizatori"},
      {"a folder instead of a file", [](auto& t) { return t.Folder("notafile", 0755); },
       "nu este un fisier obisnuit"},
      {"a file of another user",
       [](auto& t) {
         fs::path file = t.Library(t.Folder("theirs", 0755));
         if (::chown(file.c_str(), kOtherUser, kOtherUser) != 0) return fs::path();
         return file;
       },
       "apartine utilizatorului 65534", true},
      {"another user's file in a sticky folder open to all",
       [](auto& t) {
         fs::path file = t.Library(t.Folder("sticky2", 01777));
         if (::chown(file.c_str(), kOtherUser, kOtherUser) != 0) return fs::path();
         return file;
       },
       "apartine utilizatorului 65534", true},
      {"a folder of another user",
       [](auto& t) {
         fs::path folder = t.Folder("theirs2", 0755);
         fs::path file = t.Library(folder);
         if (::chown(folder.c_str(), kOtherUser, kOtherUser) != 0) return fs::path();
         return file;
       },
       "apartine utilizatorului 65534", true},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    if (layout.gives_files_away && ::geteuid() != 0) continue;  // only root can give a file to another user
    const fs::path path = layout.make(*this);
    ASSERT_FALSE(path.empty()) << "the layout could not be made";
    std::string error;
    std::shared_ptr<ExportLibrary> library = ExportLibrary::Open(path.string(), error);
    if (layout.refusal == nullptr) {
      EXPECT_NE(library, nullptr) << error;
      continue;
    }
    EXPECT_EQ(library, nullptr);
    EXPECT_TRUE(StartsWith(error, "Biblioteca de export XML nu poate fi incarcata (" + path.string() + "): "))
        << error;
    EXPECT_NE(error.find(layout.refusal), std::string::npos) << error;
  }
}

TEST_F(ExportLibraryRuleTest, ARefusalNamesTheFolderThatBreaksTheRule) {
  fs::path open = Folder("shared", 0777);
  fs::path library = Library(Folder("shared/vendor", 0755));
  std::string error;
  EXPECT_EQ(ExportLibrary::Open(library.string(), error), nullptr);
  EXPECT_NE(error.find("folderul " + open.string() + " poate fi scris si de alti utilizatori"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace tarvo
