// A receipt file is taken only once no program is writing it any more: by
// the read lease, or by two equal looks where leases are not available.
#include "receipt/file_completion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

// Each test uses its own folder and the file r.bon. Check passes a stable_look_ms of 1, and NoWait
// lets every wait succeed at once.
class ScanFileCompletion : public ::testing::Test {
 protected:
  std::filesystem::path Path() const { return folder_.path() / "r.bon"; }
  FileCompletion Check(CompletionCheck check, const CompletionWait& wait) {
    return CheckFileCompletion(Path(), 1, wait, check);
  }
  static bool NoWait(int) { return true; }
  TempDir folder_;
};

TEST_F(ScanFileCompletion, LeaseRefusedWhileAWriterHasTheFileOpen) {
  int writer = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "S,1", 3), 3);
  // The size does not change while the writer pauses, yet the file is not done.
  EXPECT_EQ(Check(CompletionCheck::kLeaseFirst, NoWait), FileCompletion::kBeingWritten);
  ::close(writer);
  // Once the only writer closes, the lease is granted, and the file counts as complete without any
  // second look.
  EXPECT_EQ(Check(CompletionCheck::kLeaseFirst, NoWait), FileCompletion::kComplete);
}

TEST_F(ScanFileCompletion, ReadersDoNotHoldTheFileBack) {
  folder_.Write("r.bon", "S,1");
  std::ifstream reader(Path());
  ASSERT_TRUE(reader.good());
  // An open read-only handle does not prevent a read lease, so readers cannot make a file look
  // unfinished.
  EXPECT_EQ(Check(CompletionCheck::kLeaseFirst, NoWait), FileCompletion::kComplete);
}

TEST_F(ScanFileCompletion, WithoutLeasesTwoEqualLooksAreNeeded) {
  folder_.Write("r.bon", "S,1");
  int looks_apart = 0;
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly,
                  [&](int ms) {
                    looks_apart = ms;
                    return true;
                  }),
            FileCompletion::kComplete);
  // The wait receives exactly the stable_look_ms passed to CheckFileCompletion.
  EXPECT_EQ(looks_apart, 1);

  // The writer adds a line between the two looks.
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly,
                  [&](int) {
                    std::ofstream(Path(), std::ios::app) << "\nT,1";
                    return true;
                  }),
            FileCompletion::kBeingWritten);
}

TEST_F(ScanFileCompletion, RewrittenWithTheSameSizeBetweenLooks) {
  folder_.Write("r.bon", "S,1");
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly,
                  [&](int) {
                    // Moves the modification time to one second after the epoch and leaves the
                    // access time alone. The size stays at three bytes, so only the time differs
                    // between the looks.
                    timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
                    ::utimensat(AT_FDCWD, Path().c_str(), times, 0);
                    return true;
                  }),
            FileCompletion::kBeingWritten);
}

TEST_F(ScanFileCompletion, VanishedOrInterruptedIsNotComplete) {
  EXPECT_EQ(Check(CompletionCheck::kLeaseFirst, NoWait), FileCompletion::kUnknown);
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly, NoWait), FileCompletion::kUnknown);
  folder_.Write("r.bon", "S,1");
  // A wait that returns false means the caller is stopping, and the result is unknown rather than
  // complete.
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly, [](int) { return false; }), FileCompletion::kUnknown);
  EXPECT_EQ(Check(CompletionCheck::kStableLooksOnly,
                  [&](int) {
                    // Removing the file during the wait makes the second stat fail, which gives
                    // unknown.
                    std::filesystem::remove(Path());
                    return true;
                  }),
            FileCompletion::kUnknown);
}

}  // namespace
}  // namespace tarvo
