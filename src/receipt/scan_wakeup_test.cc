// The scan loop's waits: a stop ends any of them, and a file arriving in the
// scan folder ends the pause between cycles. The waits here are an hour
// long, so a wake-up that does not happen shows as a test that never ends
// (and is failed by the test time-out), never as a timing assertion.
#include "receipt/scan_wakeup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

constexpr int kHourMs = 3600 * 1000;

TEST(ScanWakeup, StopEndsEveryWait) {
  TempDir folder;
  ScanWakeup wakeup;
  ASSERT_TRUE(wakeup.Watch(folder.path()));
  std::thread stopper([&] { wakeup.RequestStop(); });
  EXPECT_FALSE(wakeup.Sleep(kHourMs));
  stopper.join();
  EXPECT_TRUE(wakeup.Stopping());
  EXPECT_FALSE(wakeup.SleepUntilNewFile(kHourMs));
  EXPECT_FALSE(wakeup.Sleep(0));
}

// Each way a point-of-sale program hands a file over, alone: a new file, an
// existing file written again, a file renamed in from another folder.
TEST(ScanWakeup, NewFilesEndThePauseBetweenCycles) {
  struct Arrival {
    const char* what;
    std::function<void(const TempDir& folder, const TempDir& elsewhere)> prepare;
    std::function<void(const TempDir& folder, const TempDir& elsewhere)> arrive;
  };
  const Arrival arrivals[] = {
      {"created", [](const TempDir&, const TempDir&) {},
       [](const TempDir& folder, const TempDir&) { folder.Write("a.bon", "S,1"); }},
      {"written again", [](const TempDir& folder, const TempDir&) { folder.Write("a.bon", "old"); },
       [](const TempDir& folder, const TempDir&) { folder.Write("a.bon", "S,1"); }},
      {"moved in", [](const TempDir&, const TempDir& elsewhere) { elsewhere.Write("a.bon", "S,1"); },
       [](const TempDir& folder, const TempDir& elsewhere) {
         std::filesystem::rename(elsewhere.path() / "a.bon", folder.path() / "a.bon");
       }},
  };
  for (const auto& arrival : arrivals) {
    TempDir folder, elsewhere;
    arrival.prepare(folder, elsewhere);
    ScanWakeup wakeup;
    ASSERT_TRUE(wakeup.Watch(folder.path()));
    std::thread writer([&] { arrival.arrive(folder, elsewhere); });
    EXPECT_TRUE(wakeup.SleepUntilNewFile(kHourMs)) << arrival.what;
    writer.join();
  }
}

TEST(ScanWakeup, AFileThatArrivedWhileBusyIsNotMissed) {
  TempDir folder;
  ScanWakeup wakeup;
  ASSERT_TRUE(wakeup.Watch(folder.path()));
  folder.Write("a.bon", "S,1");
  // A plain pause in between (an idle wait) leaves the event for the cycle pause.
  EXPECT_TRUE(wakeup.Sleep(1));
  EXPECT_TRUE(wakeup.SleepUntilNewFile(kHourMs));
}

// The folder deleted, or moved away, and made again under its name: the
// loss ends the pause and shows, and once watched again the new folder's
// files wake it.
TEST(ScanWakeup, AReplacedFolderIsNoticedAndWatchedAgain) {
  struct Replacement {
    const char* what;
    std::function<void(const std::filesystem::path& folder)> take_away;
  };
  const Replacement replacements[] = {
      {"deleted", [](const std::filesystem::path& folder) { std::filesystem::remove_all(folder); }},
      {"moved away",
       [](const std::filesystem::path& folder) { std::filesystem::rename(folder, folder.string() + ".old"); }},
  };
  for (const auto& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    TempDir root;
    const std::filesystem::path folder = root.path() / "Bonuri";
    std::filesystem::create_directory(folder);
    ScanWakeup wakeup;
    ASSERT_TRUE(wakeup.Watch(folder));
    EXPECT_TRUE(wakeup.Watching());
    replacement.take_away(folder);
    EXPECT_TRUE(wakeup.SleepUntilNewFile(kHourMs));
    EXPECT_FALSE(wakeup.Watching());

    std::filesystem::create_directory(folder);
    ASSERT_TRUE(wakeup.Watch(folder));
    EXPECT_TRUE(wakeup.Watching());
    std::thread writer([&] { std::ofstream(folder / "a.bon") << "S,1"; });
    EXPECT_TRUE(wakeup.SleepUntilNewFile(kHourMs));
    writer.join();
    EXPECT_TRUE(wakeup.Watching());
  }
}

TEST(ScanWakeup, AnUnwatchableFolderStillPauses) {
  TempDir folder;
  ScanWakeup wakeup;
  EXPECT_FALSE(wakeup.Watch(folder.path() / "missing"));
  EXPECT_TRUE(wakeup.SleepUntilNewFile(1));
  wakeup.RequestStop();
  EXPECT_FALSE(wakeup.SleepUntilNewFile(kHourMs));
}

}  // namespace
}  // namespace tarvo
