// Test support: a main loop on a thread of its own, standing in for the
// program's main thread. Tests hand work to it with OnMain and wait with
// WaitFor for state only the main thread may read. Header-only; driven from
// one test thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "common/main_loop.h"

namespace tarvo::testing {

class MainLoopThread {
 public:
  MainLoopThread() = default;
  // A loop still running when the test ends is stopped here at the latest,
  // so a failed assertion never leaves a thread behind.
  ~MainLoopThread() { Stop(); }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  MainLoop& loop() { return loop_; }

  // Not done on construction: fixtures start the loop once the state its
  // first calls read (settings, the simulator) is in place.
  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop_.Run(); });
  }
  // Stops the loop and waits for its thread; after that, OnMain runs the
  // function on the caller's thread.
  void Stop() {
    if (!thread_.joinable()) return;
    loop_.Stop();
    thread_.join();
  }
  // Waits for a loop that the code under test stops itself.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id ThreadId() const { return thread_.get_id(); }

  void OnMain(const std::function<void()>& fn) { loop_.RunOnMain(fn); }

  // Polls the predicate on the main thread until it holds; false when the
  // limit passes first.
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      bool done = false;
      OnMain([&] { done = predicate(); });
      if (done) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  MainLoop loop_;
  std::thread thread_;
};

}  // namespace tarvo::testing
