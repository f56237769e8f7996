// The update threads still running, so that the program can end without a
// request reporting to a main loop that is gone: Cancel() makes every
// transfer stop within about a second and waits for the threads to leave.
//
// Thread contract: Enter/Leave from the worker threads (Enter may also be
// called by the starter for the thread it is about to start); Cancelled()
// and RequestCancel() from anywhere; Cancel() from the owner, once, as it ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarvo {

class UpdateWorkers {
 public:
  void Enter() {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    if (--active_ == 0) idle_.notify_all();
  }
  bool Cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>* CancelFlag() const { return &cancelled_; }
  // Every transfer stops within about a second; nothing waits here.
  void RequestCancel() { cancelled_ = true; }
  void Cancel() {
    cancelled_ = true;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace tarvo
