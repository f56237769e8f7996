#include "common/main_loop.h"

#include <future>

namespace tarvo {

void MainLoop::PostToMain(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && !running_) return;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void MainLoop::RunOnMain(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && !running_) {
      // The loop has ended for good (shutdown): nobody else will run it.
      fn();
      return;
    }
    // Before Run() starts, the call waits for it; after Stop(), Run() still
    // drains what is queued before it returns.
    queue_.push_back([&] {
      fn();
      done.set_value();
    });
  }
  wake_.notify_one();
  finished.wait();
}

void MainLoop::Run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  running_ = true;
  while (true) {
    wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    if (queue_.empty() && stopped_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  running_ = false;
  main_thread_ = std::thread::id();
}

void MainLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool MainLoop::IsMainThread() const {
  std::lock_guard lock(mutex_);
  return running_ && main_thread_ == std::this_thread::get_id();
}

}  // namespace tarvo
