#include "common/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/testing/main_loop_thread.h"

namespace tarvo {
namespace {

TEST(MainLoop, WorkersMarshalCallsOntoTheMainThreadInOrder) {
  testing::MainLoopThread main;
  main.Start();
  MainLoop& loop = main.loop();
  std::vector<int> seen;  // touched only on the main thread
  std::thread::id ran_on;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        loop.RunOnMain([&, w] {
          ran_on = std::this_thread::get_id();
          seen.push_back(w);
          // Re-entrant call from the main thread itself must not deadlock.
          loop.RunOnMain([] {});
        });
      }
    });
  }
  for (auto& t : workers) t.join();
  int posted = 0;
  loop.PostToMain([&] { posted = 1; });
  loop.RunOnMain([] {});  // the posted call ran before this one
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(ran_on, main.ThreadId());
  main.Stop();
}

TEST(MainLoop, TimersFireOnTheMainThreadAndCanBeSwitchedOff) {
  testing::MainLoopThread main;
  main.Start();
  MainLoop& loop = main.loop();
  std::atomic<int> fast{0};
  std::atomic<int> slow{0};
  std::atomic<bool> off_main{false};
  int fast_id = loop.AddTimer(std::chrono::milliseconds(5), [&] {
    if (!loop.IsMainThread()) off_main = true;
    ++fast;
  });
  loop.AddTimer(std::chrono::hours(1), [&] { ++slow; });
  while (fast < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  loop.EnableTimer(fast_id, false);
  loop.RunOnMain([] {});  // a tick that was running has finished
  int after_off = fast;
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(fast, after_off);
  EXPECT_EQ(slow, 0);
  EXPECT_FALSE(off_main);
  loop.EnableTimer(fast_id, true);
  while (fast < after_off + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  main.Stop();
}

TEST(MainLoop, TryRunOnMainRefusesOnceTheLoopHasEnded) {
  testing::MainLoopThread main;
  main.Start();
  MainLoop& loop = main.loop();
  bool ran = false;
  EXPECT_TRUE(loop.TryRunOnMain([&] { ran = true; }));
  EXPECT_TRUE(ran);
  main.Stop();
  ran = false;
  EXPECT_FALSE(loop.TryRunOnMain([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// A device job may still be talking to the device when the program's loop
// ends; the loop must outlive its last call into it.
TEST(MainLoop, DestructionWaitsForARegisteredWorkerThatStillCallsIt) {
  auto loop = std::make_unique<MainLoop>();
  std::thread main_thread([&] { loop->Run(); });
  loop->WorkerStarted();
  std::atomic<bool> worker_done = false;
  bool ran_after_end = false;
  std::thread worker([&loop_ref = *loop, &worker_done, &ran_after_end] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop_ref.RunOnMain([&] { ran_after_end = true; });
    loop_ref.PostToMain([] {});
    worker_done = true;
    loop_ref.WorkerEnded();
  });
  loop->Stop();
  main_thread.join();
  loop.reset();
  EXPECT_TRUE(worker_done);
  EXPECT_TRUE(ran_after_end);
  worker.join();
}

}  // namespace
}  // namespace tarvo
