// The way of a receipt file through the folders: claimed into BonWORK, moved
// to BonOK or BonERR, old copies removed, and files cut off mid-print
// recovered at start.
#include "receipt/scan_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "device/answer_text.h"

namespace tarvo {
namespace {

class ScanFolderMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(EnsureScanSubfolders(layout_, error)) << error;
  }
  TempDir scan_;
  ScanFolderLayout layout_{scan_.path()};
};

TEST_F(ScanFolderMoves, SubfoldersAreCreatedOnceAndAFileInTheWayIsReported) {
  for (const char* folder : {"BonOK", "BonERR", "BonANSWER", "BonWORK"}) {
    EXPECT_TRUE(std::filesystem::is_directory(scan_.path() / folder)) << folder;
  }
  std::string error;
  EXPECT_TRUE(EnsureScanSubfolders(layout_, error)) << error;

  // The others are still made: BonWORK alone lets a receipt be taken.
  TempDir other;
  other.Write("BonOK", "a file where the folder should be");
  EXPECT_FALSE(EnsureScanSubfolders(ScanFolderLayout{other.path()}, error));
  EXPECT_NE(error.find("BonOK"), std::string::npos) << error;
  for (const char* folder : {"BonERR", "BonANSWER", "BonWORK"}) {
    EXPECT_TRUE(std::filesystem::is_directory(other.path() / folder)) << folder;
  }

  // A scan folder deleted while the driver runs is made again with them.
  std::filesystem::remove_all(scan_.path());
  EXPECT_TRUE(EnsureScanSubfolders(layout_, error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(scan_.path() / "BonWORK"));
}

TEST_F(ScanFolderMoves, ClaimTakesTheFileOutOfTheScanFolder) {
  scan_.Write("x.bon", "S,1");
  std::filesystem::path target;
  std::string error;
  ASSERT_TRUE(ClaimFileForWork(scan_.path() / "x.bon", layout_, target, error)) << error;
  EXPECT_EQ(target, layout_.Work() / "x.bon");
  EXPECT_FALSE(scan_.Exists("x.bon"));
  EXPECT_EQ(scan_.Read("BonWORK/x.bon"), "S,1");
}

TEST_F(ScanFolderMoves, ClaimNeverReplacesAFileKeptInBonWork) {
  scan_.Write("BonWORK/x.bon", "kept after a failed move");
  scan_.Write("x.bon", "new");
  std::filesystem::path target;
  std::string error;
  EXPECT_FALSE(ClaimFileForWork(scan_.path() / "x.bon", layout_, target, error));
  EXPECT_NE(error, "");
  EXPECT_EQ(scan_.Read("BonWORK/x.bon"), "kept after a failed move");
  EXPECT_EQ(scan_.Read("x.bon"), "new");
  // A file that vanished cannot be claimed either.
  EXPECT_FALSE(ClaimFileForWork(scan_.path() / "gone.bon", layout_, target, error));
}

TEST_F(ScanFolderMoves, MoveReplacesTheOlderCopy) {
  scan_.Write("BonOK/x.bon", "old");
  scan_.Write("BonWORK/x.bon", "new");
  std::filesystem::path target;
  std::string error;
  ASSERT_TRUE(MoveFileInto(layout_.Work() / "x.bon", layout_.Ok(), target, error)) << error;
  EXPECT_EQ(target, layout_.Ok() / "x.bon");
  EXPECT_EQ(scan_.Read("BonOK/x.bon"), "new");
  EXPECT_FALSE(scan_.Exists("BonWORK/x.bon"));
}

TEST_F(ScanFolderMoves, FailedMoveNamesTheTargetAndKeepsTheFile) {
  scan_.Write("BonWORK/x.bon", "printed");
  std::filesystem::path target;
  std::string error;
  EXPECT_FALSE(MoveFileInto(layout_.Work() / "x.bon", scan_.path() / "NoSuchFolder", target, error));
  EXPECT_EQ(target, scan_.path() / "NoSuchFolder" / "x.bon");
  EXPECT_NE(error, "");
  EXPECT_EQ(scan_.Read("BonWORK/x.bon"), "printed");
}

TEST_F(ScanFolderMoves, OldCopiesOfTheSameNameAreRemoved) {
  for (const char* path : {"BonOK/x.bon", "BonERR/x.bon", "BonANSWER/x.bon", "BonOK/y.bon", "BonWORK/x.bon"}) {
    scan_.Write(path, "old");
  }
  RemoveOldCopies(layout_, "x.bon");
  EXPECT_FALSE(scan_.Exists("BonOK/x.bon"));
  EXPECT_FALSE(scan_.Exists("BonERR/x.bon"));
  EXPECT_FALSE(scan_.Exists("BonANSWER/x.bon"));
  EXPECT_TRUE(scan_.Exists("BonOK/y.bon"));
  EXPECT_TRUE(scan_.Exists("BonWORK/x.bon"));
}

TEST_F(ScanFolderMoves, ReasonCommentIsRemovedWhenTheFileComesBack) {
  const std::string body = "S,1,______,_,__;Paine;1;1;1;1;1;0;0;BUC\r\nT,1,______,_,__;0;1;;;;";
  scan_.Write("x.bon", body);
  const std::string reason = "ScanThread|ProcessCurrentFile: Error loading from file x : too big\n#second line";
  std::string error;
  ASSERT_TRUE(AppendCommentToFile(scan_.path() / "x.bon", reason, error)) << error;
  EXPECT_EQ(scan_.Read("x.bon"),
            body + "\n\n#ScanThread|ProcessCurrentFile: Error loading from file x : too big\n#second line");
  EXPECT_TRUE(FileEndsWithText(scan_.path() / "x.bon", reason));
  EXPECT_FALSE(FileEndsWithText(scan_.path() / "x.bon", "another reason"));

  // The receipt run's clean-up takes every comment line off again.
  ASSERT_TRUE(RemoveMessagesFromFile((scan_.path() / "x.bon").string(), error));
  EXPECT_EQ(scan_.Read("x.bon"), body);

  EXPECT_FALSE(AppendCommentToFile(scan_.path() / "gone.bon", reason, error));
  EXPECT_FALSE(scan_.Exists("gone.bon"));
}

TEST_F(ScanFolderMoves, EndOfALargeFileIsFoundWithoutReadingItAll) {
  scan_.Write("big.bon", std::string(3 * 1024 * 1024, 'x') + "\n\n#Linia 1 | xxx\n#reason\r\n  ");
  EXPECT_TRUE(FileEndsWithText(scan_.path() / "big.bon", "#Linia 1 | xxx\n#reason"));
  EXPECT_FALSE(FileEndsWithText(scan_.path() / "gone.bon", "#reason"));
}

TEST_F(ScanFolderMoves, WorkFilesAreTheReceiptFilesLeftInBonWork) {
  scan_.Write("BonWORK/b.bon", "T,1");
  scan_.Write("BonWORK/a.bon", "S,1");
  // What a replacement cut off by a crash leaves beside its target.
  scan_.Write("BonWORK/a.bon.tmp-Xy12Ab", "half");
  std::filesystem::create_directory(layout_.Work() / "folder.bon");
  std::filesystem::create_symlink(layout_.Work() / "a.bon", layout_.Work() / "link.bon");

  EXPECT_EQ(WorkFiles(layout_), (std::vector<std::filesystem::path>{layout_.Work() / "a.bon", layout_.Work() / "b.bon"}));
  RemoveWorkTemporaries(layout_);
  EXPECT_FALSE(scan_.Exists("BonWORK/a.bon.tmp-Xy12Ab"));
  EXPECT_TRUE(scan_.Exists("BonWORK/a.bon"));
}

TEST_F(ScanFolderMoves, AnUnaccountedWorkFileGoesToBonErrWithTheCommentOnce) {
  scan_.Write("BonWORK/a.bon", "S,1,______,_,__;Paine;1;1;1;1;1;0;0;BUC");
  scan_.Write("BonERR/a.bon", "an older failure");
  std::string error;
  ASSERT_TRUE(FileAsInterrupted(layout_.Work() / "a.bon", layout_, error)) << error;
  EXPECT_EQ(scan_.Read("BonERR/a.bon"), std::string("S,1,______,_,__;Paine;1;1;1;1;1;0;0;BUC\n\n") +
                                            kInterruptedComment);
  EXPECT_TRUE(WorkFiles(layout_).empty());
}

TEST_F(ScanFolderMoves, AnUnaccountedWorkFileThatCannotMoveStaysCommentedOnce) {
  scan_.Write("BonWORK/a.bon", "S,1");
  std::filesystem::remove(layout_.Err());
  scan_.Write("BonERR", "not a folder");

  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    EXPECT_FALSE(FileAsInterrupted(layout_.Work() / "a.bon", layout_, error));
    EXPECT_NE(error, "");
  }
  EXPECT_EQ(scan_.Read("BonWORK/a.bon"), std::string("S,1\n\n") + kInterruptedComment);
}

}  // namespace
}  // namespace tarvo
