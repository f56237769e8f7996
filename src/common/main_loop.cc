#include "common/main_loop.h"

#include <future>

namespace tarvo {

using Clock = std::chrono::steady_clock;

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
  // The loop has ended for good (shutdown): nobody else will run it.
  if (!Enqueue(fn)) fn();
}

bool MainLoop::TryRunOnMain(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  return Enqueue(fn);
}

// Queues fn and waits for the main thread to run it; false when the loop
// has ended and fn was not queued.
bool MainLoop::Enqueue(const std::function<void()>& fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && !running_) return false;
    // Before Run() starts, the call waits for it; after Stop(), Run() still
    // drains what is queued before it returns.
    queue_.push_back([&] {
      fn();
      done.set_value();
    });
  }
  wake_.notify_one();
  finished.wait();
  return true;
}

int MainLoop::AddTimer(std::chrono::milliseconds interval, std::function<void()> fn) {
  int id;
  {
    std::lock_guard lock(mutex_);
    timers_.push_back(Timer{interval, std::move(fn), Clock::now() + interval, true});
    id = static_cast<int>(timers_.size()) - 1;
  }
  wake_.notify_one();
  return id;
}

void MainLoop::EnableTimer(int id, bool enabled) {
  {
    std::lock_guard lock(mutex_);
    Timer& timer = timers_.at(static_cast<size_t>(id));
    if (timer.enabled == enabled) return;
    timer.enabled = enabled;
    if (enabled) timer.due = Clock::now() + timer.interval;
  }
  wake_.notify_one();
}

int MainLoop::DueTimer(Clock::time_point now, Clock::time_point& next_due) {
  next_due = Clock::time_point::max();
  int due = -1;
  for (size_t i = 0; i < timers_.size(); ++i) {
    const Timer& timer = timers_[i];
    if (!timer.enabled) continue;
    if (timer.due <= now && due < 0) {
      due = static_cast<int>(i);
    } else if (timer.due < next_due) {
      next_due = timer.due;
    }
  }
  return due;
}

void MainLoop::Run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  running_ = true;
  while (true) {
    if (queue_.empty() && stopped_) break;
    if (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    Clock::time_point next_due;
    int due = stopped_ ? -1 : DueTimer(Clock::now(), next_due);
    if (due >= 0) {
      // Timers are never removed, so the index stays valid; the function is
      // copied because a timer may add another timer while it runs.
      auto fn = timers_[static_cast<size_t>(due)].fn;
      timers_[static_cast<size_t>(due)].due = Clock::time_point::max();
      lock.unlock();
      fn();
      lock.lock();
      Timer& timer = timers_[static_cast<size_t>(due)];
      timer.due = Clock::now() + timer.interval;
      continue;
    }
    // Any notify (a call, a stop, a timer added or switched) re-evaluates.
    if (next_due == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next_due);
    }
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

void MainLoop::WorkerStarted() {
  std::lock_guard lock(mutex_);
  ++workers_;
}

void MainLoop::WorkerEnded() {
  // Notified under the lock: the destructor may free the loop as soon as it can take it.
  std::lock_guard lock(mutex_);
  --workers_;
  workers_ended_.notify_all();
}

// A worker still running here sees the loop as ended: its calls run on its
// own thread and its posts are dropped, so it can finish and leave.
MainLoop::~MainLoop() {
  Stop();
  std::unique_lock lock(mutex_);
  workers_ended_.wait(lock, [this] { return workers_ == 0; });
}

bool MainLoop::IsMainThread() const {
  std::lock_guard lock(mutex_);
  return running_ && main_thread_ == std::this_thread::get_id();
}

}  // namespace tarvo
