// The scan loop's waits: a stop ends any of them, and a file arriving in the
// scan folder ends the pause between cycles. The waits here are an hour
// long, so a wake-up that does not happen shows as a test that never ends
// (and is failed by the test time-out), never as a timing assertion.
#include "receipt/scan_wakeup.h"

#include <gtest/gtest.h>

#include <filesystem>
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
