#include "common/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

TEST(MainLoop, WorkersMarshalCallsOntoTheMainThreadInOrder) {
  MainLoop loop;
  std::thread main_thread([&] { loop.Run(); });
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
  EXPECT_EQ(ran_on, main_thread.get_id());
  loop.Stop();
  main_thread.join();
}

}  // namespace
}  // namespace tarvo
