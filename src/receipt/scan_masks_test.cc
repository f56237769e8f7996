// The file masks of ExtensiiBon and the choice of the next receipt file, on
// real files in a temporary folder.
#include "receipt/scan_masks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

// One row of the mask table: the raw setting and the masks BuildScanMasks must return, in order.
struct MaskCase {
  std::string setting;
  std::vector<std::string> masks;
};

// Covers bare and dotted items being normalised, blank or separator-only settings falling back to
// the two defaults, and wildcard items kept as written; ".BON" becomes "*.BON" with its case kept.
TEST(ScanMasks, BuiltFromTheSetting) {
  const MaskCase cases[] = {
      {"bon; .txt ;*.inp", {"*.bon", "*.txt", "*.inp"}},
      {"", {"*.bon", "*.inp"}},
      {"   ", {"*.bon", "*.inp"}},
      {"*.bon;*.inp;*.txt", {"*.bon", "*.inp", "*.txt"}},
      {"bon;;inp;", {"*.bon", "*.inp"}},
      {";;;", {"*.bon", "*.inp"}},  // nothing usable: the default, not no file at all
      {" ; ", {"*.bon", "*.inp"}},
      {"http_*.bon", {"http_*.bon"}},
      {"a?c.x", {"a?c.x"}},
      {".BON", {"*.BON"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildScanMasks(c.setting), c.masks) << "'" << c.setting << "'";
  // HasUsableScanMask must be false exactly for the settings that BuildScanMasks replaces by the
  // default.
  for (const char* setting : {"", "  ", ";;;", " ; "}) EXPECT_FALSE(HasUsableScanMask(setting)) << setting;
  for (const char* setting : {"bon", ";inp;"}) EXPECT_TRUE(HasUsableScanMask(setting)) << setting;
}

struct MatchCase {
  std::string name;
  std::string mask;
  bool matches;
};

// A mask must match the whole name, so "a.bon.tmp" and "a.bonx" fail "*.bon"; "[1].bon" matches
// only itself, and a backslash is an ordinary character.
TEST(ScanMasks, WildcardsIgnoreCase) {
  const MatchCase cases[] = {
      {"a.bon", "*.bon", true},       {"A.BON", "*.bon", true},      {"a.Bon", "*.BON", true},
      {"a.bon.tmp", "*.bon", false},  {"a.bonx", "*.bon", false},    {"abc.x", "a?c.x", true},
      {"ac.x", "a?c.x", false},       {"[1].bon", "[1].bon", true},  {"1.bon", "[1].bon", false},
      {"x\\y.bon", "x\\y.bon", true}, {"a.out", "*.bon", false},     {"bon", "*.bon", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesScanMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

// Runs the real BuildScanMasks and FindReceiptFile over a fresh temporary folder; Choose gives the
// chosen file's name, or "" when there is none.
class ScanFileChoice : public ::testing::Test {
 protected:
  std::string Choose(const std::string& setting) {
    std::filesystem::path file = FindReceiptFile(folder_.path(), BuildScanMasks(setting));
    return file.empty() ? "" : file.filename().string();
  }
  // The content is a sale line, but only the name decides the choice.
  void Touch(const std::string& name) { folder_.Write(name, "S,1,______,_,__;x;1;1;1;1;1;0;0;BUC\n"); }
  TempDir folder_;
};

TEST_F(ScanFileChoice, MaskOrderWinsOverNameOrder) {
  Touch("b.bon");
  Touch("a.inp");
  EXPECT_EQ(Choose("*.bon;*.inp"), "b.bon");
  EXPECT_EQ(Choose("*.inp;*.bon"), "a.inp");
}

// Byte order puts digits before capitals and capitals before small letters: "10.bon" < "9.bon" <
// "B.BON" < "a.bon", so names are compared neither as numbers nor without regard to case.
TEST_F(ScanFileChoice, FirstNameInByteOrderWithinAMask) {
  for (const char* name : {"c.bon", "B.BON", "a.bon", "10.bon", "9.bon"}) Touch(name);
  EXPECT_EQ(Choose("bon"), "10.bon");
  std::filesystem::remove(folder_.path() / "10.bon");
  EXPECT_EQ(Choose("bon"), "9.bon");
  std::filesystem::remove(folder_.path() / "9.bon");
  EXPECT_EQ(Choose("bon"), "B.BON");
}

// The folder a.bon, the hidden .b.bon and the link c.bon to a regular file are each refused, so
// nothing is chosen until the plain file d.bon appears.
TEST_F(ScanFileChoice, OnlyVisibleRegularFilesCount) {
  std::filesystem::create_directory(folder_.path() / "a.bon");
  Touch(".b.bon");
  Touch("target.txt");
  ASSERT_EQ(::symlink((folder_.path() / "target.txt").c_str(), (folder_.path() / "c.bon").c_str()), 0);
  EXPECT_EQ(Choose("*.bon"), "");
  Touch("d.bon");
  EXPECT_EQ(Choose("*.bon"), "d.bon");
}

// Neither name matches the default "*.bon;*.inp", and a folder that does not exist yields an empty
// path rather than an error.
TEST_F(ScanFileChoice, NothingWhenNoMaskMatchesOrTheFolderIsMissing) {
  Touch("x.out");
  Touch("SellText.ini");
  EXPECT_EQ(Choose(""), "");
  EXPECT_TRUE(FindReceiptFile(folder_.path() / "missing", BuildScanMasks("")).empty());
}

}  // namespace
}  // namespace tarvo
