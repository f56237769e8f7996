// The status probe against the simulator: requests that come together share
// one exchange, a busy device lock means no exchange at all, and a device
// that keeps sending SYN is reported busy without holding the caller.
#include "app/status_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/device_busy.h"
#include "device/device_lock.h"
#include "device/testing/devsim_process.h"

namespace tarvo {
namespace {

// Another thread that holds the device lock (a receipt printing) until released.
class DeviceHolder {
 public:
  DeviceHolder()
      : thread_([this] {
          std::lock_guard lock(TheDeviceLock());
          held_ = true;
          while (!release_) std::this_thread::yield();
        }) {
    while (!held_) std::this_thread::yield();
  }
  ~DeviceHolder() { Release(); }
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> release_{false};
  std::atomic<bool> held_{false};
  std::thread thread_;
};

class StatusProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(testing::kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    sim_ = std::make_unique<testing::DevSimProcess>(testing::kDevsimPath);
    ASSERT_TRUE(sim_->Started());
    Settings::Find("SerialComPort")->SetValue(sim_->Link());
    Settings::Find("SerialComSpeed")->SetValue("115200");
  }
  void TearDown() override {
    sim_.reset();
    home_.ReleaseSettings();
  }

  int Exchanges90() {
    int count = 0;
    // Kept whole while it is walked: a range over a part of a temporary would outlive it.
    const nlohmann::json log = sim_->Control({{"op", "log"}});
    for (const auto& e : log["exchanges"]) count += e["cmd"].get<int>() == 90;
    return count;
  }

  testing::SettingsHome home_;
  std::unique_ptr<testing::DevSimProcess> sim_;
};

TEST_F(StatusProbeTest, ReadsTheDeviceAndSharesOneExchangeBetweenRequestsThatComeTogether) {
  SharedStatusProbe::Options options;
  options.answer_wait = std::chrono::seconds(30);  // every caller waits for its round here
  SharedStatusProbe probe(options);
  StatusReading first = probe.Read();
  ASSERT_EQ(first.source, StatusReading::Source::kDevice) << first.error;
  EXPECT_EQ(first.status_bytes.size(), 6u);
  EXPECT_FALSE(first.diagnostic.SerialNumber.empty());

  // Twenty requests at once while the device takes its time to answer.
  sim_->Control({{"op", "clear_log"}});
  sim_->Control({{"op", "fault"}, {"kind", "delay"}, {"ms", 300}, {"count", 1000}});
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&] { answered += probe.Read().source == StatusReading::Source::kDevice; });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_LE(Exchanges90(), 2) << "each request asked the device itself";
}

TEST_F(StatusProbeTest, ABusyDeviceLockMeansNoExchange) {
  SharedStatusProbe probe;
  sim_->Control({{"op", "clear_log"}});
  DeviceHolder holder;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(probe.Read().source, StatusReading::Source::kLockBusy);
  EXPECT_GT(probe.Rounds(), 0) << "without a recent status the worker tries the lock";
  holder.Release();
  EXPECT_EQ(Exchanges90(), 0);
  EXPECT_EQ(probe.Exchanges(), 0);
}

// A receipt holds the device and its answers have just refreshed the owner's
// status: a request is answered from that status at once, with no round and
// no wait for the lock, however long the waits are set.
TEST_F(StatusProbeTest, ARecentStatusAnswersAtOnceWhileTheDeviceIsHeld) {
  SharedStatusProbe::Options options;
  options.lock_wait = std::chrono::seconds(30);
  options.answer_wait = std::chrono::seconds(30);
  SharedStatusProbe probe(options);
  DeviceHolder holder;
  probe.NoteRecentStatus();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(probe.Read().source, StatusReading::Source::kLockBusy);
  EXPECT_EQ(probe.Rounds(), 0);
  holder.Release();
  // The device free again: the probe asks it, recent status or not.
  EXPECT_EQ(probe.Read().source, StatusReading::Source::kDevice);
  EXPECT_EQ(probe.Rounds(), 1);
  EXPECT_EQ(probe.Exchanges(), 1);
}

TEST_F(StatusProbeTest, ADeviceThatKeepsSendingSynIsBusyAndTheWorkerEndsOnStop) {
  SharedStatusProbe probe;
  ASSERT_EQ(probe.Read().source, StatusReading::Source::kDevice);
  sim_->Control({{"op", "fault"}, {"kind", "syn_storm"}, {"ms", 600000}});
  // The first request starts an exchange that the storm holds; the reading
  // it gets meanwhile is the last one, until the device counts as held up.
  while (!DeviceHeldUp()) {
    StatusReading reading = probe.Read();
    EXPECT_NE(reading.source, StatusReading::Source::kNoAnswer);
  }
  EXPECT_EQ(probe.Read().source, StatusReading::Source::kDeviceBusy);
  probe.Stop();  // cuts the worker's wait short: the test would hang otherwise
  sim_->Control({{"op", "reset_faults"}});
}

}  // namespace
}  // namespace tarvo
