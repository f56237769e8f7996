/*
 * Tests the log channels against a temporary program home, which also becomes the current folder
 * because lock tracing looks for debug.txt there. They check each entry's exact layout, the
 * regular-file switch for activity.log, a silent skip when a log cannot be opened, whole entries
 * under eight concurrent writers and the owner named in a refused lock.
 */
#include "config/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "common/home.h"
#include "common/temp_dir.h"
#include "common/text.h"

namespace tarvo {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramHome(home_.path());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());  // debug.txt is looked for here
  }
  // Restores the folder so later tests in the process do not run inside a removed temporary home.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }
  TempDir home_;
  std::filesystem::path old_cwd_;
};

TEST_F(LogTest, ErrorEntryHasTheHeaderTextAndBlankLine) {
  LogError("first\nsecond");
  std::string log = home_.Read("error.log");
  // The time part is optional because the header drops it at exact midnight.
  std::regex entry(R"(^====\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? ====== \nError:first\nsecond \n\n$)");
  EXPECT_TRUE(std::regex_match(log, entry)) << log;
}

TEST_F(LogTest, ErrorTimestampDropsMidnight) {
  std::tm midnight{};
  // tm_year counts from 1900 and tm_mon from zero; tm_isdst -1 lets mktime decide daylight saving.
  midnight.tm_year = 126;
  midnight.tm_mon = 11;
  midnight.tm_mday = 3;
  midnight.tm_isdst = -1;
  time_t at = mktime(&midnight);
  EXPECT_EQ(FormatErrorLogTimestamp(at), "03.12.2026");
  // 3661 seconds is one hour, one minute and one second past midnight.
  EXPECT_EQ(FormatErrorLogTimestamp(at + 3661), "03.12.2026 01:01:01");
}

TEST_F(LogTest, ActivityLogFollowsThePlainDebugFile) {
  LogActivity("off");
  EXPECT_FALSE(home_.Exists("activity.log"));
  // A folder fails the S_ISREG check, so the log stays off.
  std::filesystem::create_directory(home_.path() / "debug");  // a folder does not count
  LogActivity("still off");
  EXPECT_FALSE(home_.Exists("activity.log"));
  std::filesystem::remove(home_.path() / "debug");
  home_.Write("debug", "");
  LogActivity("on");
  std::filesystem::remove(home_.path() / "debug");
  LogActivity("off again");
  std::string log = home_.Read("activity.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(^\d\d\.\d\d \d\d:\d\d: on\n$)"))) << log;
}

TEST_F(LogTest, UnwritableErrorLogIsASilentNoOp) {
  // Opening a folder for writing fails, so LogError returns without touching it.
  std::filesystem::create_directory(home_.path() / "error.log");  // cannot be opened as a file
  LogError("x");
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "error.log"));
}

TEST_F(LogTest, ConcurrentWritersKeepEntriesWhole) {
  home_.Write("debug", "");
  std::vector<std::thread> threads;
  const std::string body(300, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        LogError("T" + std::to_string(t) + body);
        LogActivity("T" + std::to_string(t) + body);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto errors = Split(home_.Read("error.log"), '\n');
  int entries = 0;
  for (size_t i = 0; i + 1 < errors.size(); ++i) {
    if (!StartsWith(errors[i], "====")) continue;
    ++entries;
    EXPECT_TRUE(std::regex_match(errors[i + 1], std::regex("^Error:T\\d" + body + " $")));
  }
  // 8 threads times 50 calls gives 400 headers; the loop stops one short so each header has a
  // following line.
  EXPECT_EQ(entries, 400);
  int lines = 0;
  for (const auto& line : Split(home_.Read("activity.log"), '\n')) {
    if (line.empty()) continue;
    ++lines;
    EXPECT_TRUE(std::regex_match(line, std::regex("^\\d\\d\\.\\d\\d \\d\\d:\\d\\d: T\\d" + body + "$")));
  }
  EXPECT_EQ(lines, 400);
}

TEST_F(LogTest, TracedLockNamesTheLastOwnerOnFailure) {
  home_.Write("debug", "");
  home_.Write("debug.txt", "");
  DeviceLockType lock;
  ASSERT_TRUE(TryEnterCritical(lock, "ScanThread"));
  bool other_got_it = true;
  // Another thread is refused even though the lock lets its owner take it again.
  std::thread([&] { other_got_it = TryEnterCritical(lock, "MainWindow"); }).join();
  EXPECT_FALSE(other_got_it);
  ExitCritical(lock, "ScanThread");
  std::thread([&] {
    EXPECT_TRUE(TryEnterCritical(lock, "MainWindow"));
    ExitCritical(lock, "MainWindow");
  }).join();
  std::string log = home_.Read("activity.log");
  EXPECT_TRUE(Contains(log, ": Try enter critical:ScanThread OK\n")) << log;
  EXPECT_TRUE(Contains(log, ": Try enter critical:MainWindow FAILED because (ScanThread)\n")) << log;
  EXPECT_TRUE(Contains(log, ": Exit Critical:ScanThread\n")) << log;
}

TEST_F(LogTest, WithoutDebugTxtTheLockIsNotTraced) {
  // Only debug is present, so activity logging is on but lock tracing is off; a missing activity
  // log shows no trace line was written.
  home_.Write("debug", "");
  DeviceLockType lock;
  ASSERT_TRUE(TryEnterCritical(lock, "A"));
  ExitCritical(lock, "A");
  EXPECT_FALSE(home_.Exists("activity.log"));
}

}  // namespace
}  // namespace tarvo
