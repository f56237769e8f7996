// The main loop: the one thread that owns application state. Worker threads
// never touch that state; they hand work to the loop instead.
//
// Thread contract: RunOnMain and PostToMain may be called from any thread.
// Run() is called by exactly one thread, which becomes the main thread; Stop()
// from any thread. RunOnMain called on the main thread runs the function at
// once (no deadlock). A call made before Run() starts waits for it; calls
// made after Stop() are still run until Run() returns; after that RunOnMain
// runs the function on the caller's thread and PostToMain drops it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvo {

class MainLoop {
 public:
  // Runs fn on the main thread and waits for it to finish.
  void RunOnMain(const std::function<void()>& fn);
  // Queues fn for the main thread and returns at once.
  void PostToMain(std::function<void()> fn);

  // Processes queued functions until Stop() and the queue is drained.
  void Run();
  void Stop();
  bool IsMainThread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_thread_;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace tarvo
