// The way of a receipt file through the folders: claimed into BonWORK, moved
// to BonOK or BonERR, old copies removed, and files cut off mid-print
// recovered at start.
#include "receipt/scan_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "common/testing/shared_group.h"
#include "device/answer_text.h"
#include "receipt/answer_file.h"
#include "receipt/receipt_record.h"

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

// What the scan loop's claim writes through the checked descriptor.
ClaimMark ClaimRecord() {
  return [](int fd) {
    ReceiptRecord claim;
    claim.phase = RecordPhase::kClaimed;
    std::string error;
    EXPECT_TRUE(AppendRecord(fd, claim, error)) << error;
  };
}

TEST_F(ScanFolderMoves, ClaimTakesTheFileOutOfTheScanFolderWithItsMark) {
  scan_.Write("x.bon", "S,1\r\n");
  std::filesystem::path target;
  std::string error;
  ASSERT_EQ(ClaimFileForWork(scan_.path() / "x.bon", layout_, ClaimRecord(), target, error), ClaimResult::kClaimed)
      << error;
  EXPECT_EQ(target, layout_.Work() / "x.bon");
  EXPECT_FALSE(scan_.Exists("x.bon"));
  EXPECT_EQ(scan_.Read("BonWORK/x.bon"), "S,1\r\n#TarvoRecord phase=claimed\r\n");
}

TEST_F(ScanFolderMoves, ClaimNeverReplacesAFileKeptInBonWork) {
  scan_.Write("BonWORK/x.bon", "kept after a failed move");
  scan_.Write("x.bon", "new");
  std::filesystem::path target;
  std::string error;
  EXPECT_EQ(ClaimFileForWork(scan_.path() / "x.bon", layout_, {}, target, error), ClaimResult::kNotMoved);
  EXPECT_NE(error, "");
  EXPECT_EQ(scan_.Read("BonWORK/x.bon"), "kept after a failed move");
  EXPECT_EQ(scan_.Read("x.bon"), "new");
  // A file that vanished cannot be claimed either.
  EXPECT_EQ(ClaimFileForWork(scan_.path() / "gone.bon", layout_, {}, target, error), ClaimResult::kNotMoved);
}

// A settings file with a password, outside the scan folder: what a link
// swapped in for a receipt file would lead to.
class ClaimAgainstLinks : public ScanFolderMoves {
 protected:
  void SetUp() override {
    ScanFolderMoves::SetUp();
    secret_.Write("settings.ini", kSecret);
  }
  std::filesystem::path Secret() const { return secret_.path() / "settings.ini"; }
  // The secret as it was, and nowhere in the scan folder's tree.
  void ExpectSecretUntouched() {
    EXPECT_EQ(secret_.Read("settings.ini"), kSecret);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(scan_.path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink()) continue;
      if (it->is_regular_file()) {
        EXPECT_EQ(scan_.Read(std::filesystem::relative(it->path(), scan_.path())).find("Parola"), std::string::npos)
            << it->path();
      }
    }
    for (const auto& folder : {layout_.Work(), layout_.Ok(), layout_.Err(), layout_.Answer()}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
      }
    }
  }
  static constexpr const char* kSecret = "[Brannic]\r\nSMTP_PASSWORD=Parola-Secreta-4711\r\n";
  TempDir secret_;
};

TEST_F(ClaimAgainstLinks, WhatIsNotAPlainFileIsLeftWhereItIs) {
  std::filesystem::create_symlink(Secret(), scan_.path() / "link.bon");
  std::filesystem::create_symlink(secret_.path(), scan_.path() / "folder-link.bon");
  std::filesystem::create_directory(scan_.path() / "folder.bon");
  ASSERT_EQ(::mkfifo((scan_.path() / "pipe.bon").c_str(), 0600), 0);
  for (const char* name : {"link.bon", "folder-link.bon", "folder.bon", "pipe.bon"}) {
    bool marked = false;
    std::filesystem::path target;
    std::string error;
    EXPECT_EQ(ClaimFileForWork(scan_.path() / name, layout_, [&](int) { marked = true; }, target, error),
              ClaimResult::kNotAReceiptFile)
        << name;
    EXPECT_FALSE(marked) << name;
    EXPECT_NE(error, "") << name;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(scan_.path() / name))) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(layout_.Work()));
  ExpectSecretUntouched();
}

TEST_F(ClaimAgainstLinks, WhatIsSwappedInBetweenTheCheckAndTheRenameIsTakenOutAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& swap)> make_swap;
    bool back_in_scan_folder;
  };
  const Case cases[] = {
      {"a link to the secret", [&](const auto& swap) { std::filesystem::create_symlink(Secret(), swap); }, false},
      {"another file", [&](const auto& swap) { std::ofstream(swap) << "T,1"; }, true},
  };
  for (const Case& c : cases) {
    scan_.Write("x.bon", "S,1\r\n");
    const auto file = scan_.path() / "x.bon", swap = scan_.path() / ".swap";
    c.make_swap(swap);
    std::filesystem::path target;
    std::string error;
    // The mark runs between the check and the rename: the moment of the attack.
    auto swap_now = [&](int fd) {
      ClaimRecord()(fd);
      ASSERT_EQ(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
    };
    EXPECT_EQ(ClaimFileForWork(file, layout_, swap_now, target, error), ClaimResult::kSwapped) << c.what;
    EXPECT_NE(error, "") << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(layout_.Work())) << c.what;
    EXPECT_EQ(scan_.Exists("x.bon"), c.back_in_scan_folder) << c.what;
    // The file that was checked carries the mark, wherever the swap put it.
    EXPECT_EQ(scan_.Read(".swap"), "S,1\r\n#TarvoRecord phase=claimed\r\n") << c.what;
    ExpectSecretUntouched();
    std::filesystem::remove(file);
    std::filesystem::remove(swap);
  }
}

TEST_F(ClaimAgainstLinks, ALoopOfSwapsNeverGetsTheSecretClaimed) {
  const auto file = scan_.path() / "x.bon", swap = scan_.path() / ".swap";
  const std::string receipt = "S,1,______,_,__;Paine;1;1;1;1;1;0;0;BUC\r\n";
  scan_.Write("x.bon", receipt);
  std::filesystem::create_symlink(Secret(), swap);
  std::atomic<bool> done{false};
  // Like the attack: the receipt and a link to the secret change places
  // over and over while the driver claims, up to a bound of swaps (or until
  // the driver has claimed the receipt a few times between them). Stopped
  // and joined however the loop below ends.
  std::jthread swapper([&](std::stop_token stop) {
    for (int swaps = 0; swaps < 200000 && !stop.stop_requested(); ++swaps) {
      ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    }
    done = true;
  });
  int claimed = 0;
  for (int round = 0; !done.load(); ++round) {
    std::filesystem::path target;
    std::string error;
    const ClaimResult result = ClaimFileForWork(file, layout_, ClaimRecord(), target, error);
    if (result == ClaimResult::kClaimed) {
      ++claimed;
      ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
      ASSERT_EQ(scan_.Read("BonWORK/x.bon").rfind(receipt, 0), 0u);
      // Back for the next round; the swaps go on once both names are there.
      std::filesystem::rename(target, file);
    } else if (result == ClaimResult::kSwapped) {
      // The receipt waits under the swap's name; a new link takes its place.
      std::filesystem::create_symlink(Secret(), scan_.path() / ".link");
      std::filesystem::rename(scan_.path() / ".link", file);
    }
    ASSERT_TRUE(std::filesystem::is_empty(layout_.Work())) << "round " << round;
    if (claimed >= 20) swapper.request_stop();
  }
  EXPECT_GT(claimed, 0);
  ExpectSecretUntouched();
}

// The point of sale reads answers and filed receipts through the scan
// folder's group; nobody else reads what the driver writes there.
TEST(ScanFolderAccess, WhatTheDriverWritesIsForTheScanFoldersGroupOnly) {
  testing::NoUmask no_umask;  // the modes seen are the ones the driver asks for
  TempDir scan;
  if (std::optional<gid_t> other = testing::GivableOtherGroup()) {
    ASSERT_EQ(::chown(scan.path().c_str(), static_cast<uid_t>(-1), *other), 0);
  }
  const gid_t group = testing::AccessOf(scan.path()).group;
  const ScanFolderLayout layout{scan.path()};
  // A folder someone else made keeps what they gave it.
  std::filesystem::create_directory(layout.Err());
  ASSERT_EQ(::chmod(layout.Err().c_str(), 0770), 0);
  const testing::Access theirs = testing::AccessOf(layout.Err());
  std::string error;
  ASSERT_TRUE(EnsureScanSubfolders(layout, error)) << error;
  for (const auto& folder : {layout.Ok(), layout.Answer(), layout.Work()}) {
    EXPECT_EQ(testing::AccessOf(folder), (testing::Access{0750, group})) << folder;
  }
  EXPECT_EQ(testing::AccessOf(layout.Err()), theirs);

  ASSERT_TRUE(WriteAnswerFile(layout.Answer(), "a.bon", {}, error)) << error;
  EXPECT_EQ(testing::AccessOf(layout.Answer() / "a.bon"), (testing::Access{0640, group}));

  // A copy filed without its record is never readable by more than the
  // point of sale made the original; a file moved as it is keeps its mode.
  struct Case {
    const char* name;
    mode_t written;
    bool with_record;
    mode_t filed;
  };
  for (const Case& c : {Case{"open.bon", 0666, true, 0640}, Case{"private.bon", 0600, true, 0600},
                        Case{"group.bon", 0660, true, 0640}, Case{"plain.bon", 0644, false, 0644}}) {
    scan.Write(std::string("BonWORK/") + c.name, "S,1\r\n");
    const auto work_file = layout.Work() / c.name;
    ASSERT_EQ(::chmod(work_file.c_str(), c.written), 0);
    if (c.with_record) {
      ReceiptRecord claim;
      claim.phase = RecordPhase::kClaimed;
      ASSERT_TRUE(AppendRecord(work_file, claim, error)) << error;
    }
    std::filesystem::path target;
    ASSERT_TRUE(MoveWithoutRecord(work_file, layout.Ok(), target, error)) << error;
    EXPECT_EQ(scan.Read(std::string("BonOK/") + c.name), "S,1\r\n") << c.name;
    EXPECT_EQ(testing::AccessOf(target).mode, c.filed) << c.name;
    if (c.with_record) {
      EXPECT_EQ(testing::AccessOf(target).group, group) << c.name;
    }
  }

  ASSERT_TRUE(WriteOutFile(layout.Ok() / "open.bon", scan.path(), error)) << error;
  EXPECT_EQ(testing::AccessOf(scan.path() / "open.out"), (testing::Access{0640, group}));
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
