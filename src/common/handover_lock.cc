#include "common/handover_lock.h"

namespace tarvo {

bool HandoverLock::TakeIfFree(std::thread::id self) {
  if (depth_ > 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

void HandoverLock::lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (TakeIfFree(self)) return;
  ++waiting_;
  freed_.wait(guard, [&] { return depth_ == 0; });
  --waiting_;
  TakeIfFree(self);
}

bool HandoverLock::try_lock() {
  std::lock_guard guard(mutex_);
  return TakeIfFree(std::this_thread::get_id());
}

bool HandoverLock::TryLockAfterWaiters() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard guard(mutex_);
  if (waiting_ > 0 && !(depth_ > 0 && owner_ == self)) return false;
  return TakeIfFree(self);
}

bool HandoverLock::LockAfterWaiters(const std::function<bool()>& give_up, std::chrono::milliseconds step) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  bool queued = false;
  for (;;) {
    if (give_up()) {
      if (queued) --waiting_;
      return false;
    }
    const bool mine = depth_ > 0 && owner_ == self;
    const int others = waiting_ - (queued ? 1 : 0);
    if (mine || (depth_ == 0 && others == 0)) {
      if (queued) --waiting_;
      return TakeIfFree(self);
    }
    // Once those before it have had their turn, it waits in line itself.
    if (!queued && others == 0) {
      ++waiting_;
      queued = true;
    }
    freed_.wait_for(guard, step);
  }
}

void HandoverLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || --depth_ > 0) return;
    owner_ = std::thread::id();
  }
  // All of them: one that steps back must not swallow the wake-up.
  freed_.notify_all();
}

bool HandoverLock::HeldByAnother() const {
  std::lock_guard guard(mutex_);
  return depth_ > 0 && owner_ != std::this_thread::get_id();
}

int HandoverLock::Waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

}  // namespace tarvo
