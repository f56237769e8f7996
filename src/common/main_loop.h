// The main loop: the one thread that owns application state. Worker threads
// never touch that state; they hand work to the loop instead.
//
// Thread contract: RunOnMain and PostToMain may be called from any thread.
// Run() is called by exactly one thread, which becomes the main thread; Stop()
// from any thread. RunOnMain called on the main thread runs the function at
// once (no deadlock). A call made before Run() starts waits for it; calls
// made after Stop() are still run until Run() returns; after that RunOnMain
// runs the function on the caller's thread and PostToMain drops it.
// TryRunOnMain is the variant for threads that may outlive the loop (HTTP
// connections): after the loop has ended it runs nothing and returns false.
// Workers that call back into the loop register with WorkerStarted() and
// WorkerEnded(); the loop's destructor stops it and waits until every
// registered worker has ended, so no worker ever calls a destroyed loop.
// Timers fire on the main thread; they are added and switched from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo {

class MainLoop {
 public:
  // Runs fn on the main thread and waits for it to finish.
  void RunOnMain(const std::function<void()>& fn);
  // Like RunOnMain, but false (fn not run) once the loop has ended.
  bool TryRunOnMain(const std::function<void()>& fn);
  // Queues fn for the main thread and returns at once.
  void PostToMain(std::function<void()> fn);

  // A repeating timer, like a desktop toolkit's: fn runs on the main thread
  // every interval, counted from the end of its previous run (no catch-up
  // after a long call). Returns the timer's id; timers start enabled.
  int AddTimer(std::chrono::milliseconds interval, std::function<void()> fn);
  void EnableTimer(int id, bool enabled);

  // Processes queued functions until Stop() and the queue is drained.
  void Run();
  void Stop();
  bool IsMainThread() const;

  // A worker that may call this loop; after WorkerEnded it must not.
  void WorkerStarted();
  void WorkerEnded();
  ~MainLoop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  struct Timer {
    std::chrono::milliseconds interval;
    std::function<void()> fn;
    std::chrono::steady_clock::time_point due;
    bool enabled = true;
  };
  bool Enqueue(const std::function<void()>& fn);
  // The next enabled timer that is due, or -1; sets `next_due` to the
  // earliest future due time (time_point::max() when none).
  int DueTimer(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point& next_due);

  std::deque<std::function<void()>> queue_;
  std::vector<Timer> timers_;
  std::thread::id main_thread_;
  bool running_ = false;
  bool stopped_ = false;
  int workers_ = 0;
  std::condition_variable workers_ended_;
};

}  // namespace tarvo
