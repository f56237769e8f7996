// HandoverLock: a recursive lock that knows whether some thread is blocked
// waiting for it. A thread that takes the lock again and again in a loop (the
// scan loop, once per receipt) takes it with LockAfterWaiters and so steps
// back while anyone waits: operator commands and the status poll get the
// device between two receipts instead of losing every race for it. A thread
// that only tries (the readiness probe) uses TryLockAfterWaiters and steps
// back even for the scan loop waiting for its next receipt.
//
// Thread contract: any thread may call anything. lock/try_lock/unlock have
// the meaning of std::recursive_mutex (the owner may take it again and must
// release it as often); the lock works with std::lock_guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvo {

class HandoverLock {
 public:
  void lock();
  bool try_lock();
  void unlock();

  // Like try_lock, but fails while another thread is blocked in lock(): the
  // waiting thread gets the lock first. The owner may always take it again.
  bool TryLockAfterWaiters();
  // Waits for the lock like lock(), but first lets every thread that is
  // already waiting have it; gives up (false) once give_up() says so, which
  // is asked at least every step.
  bool LockAfterWaiters(const std::function<bool()>& give_up, std::chrono::milliseconds step);
  // Threads waiting for the lock right now.
  int Waiting() const;
  // Whether a thread other than the caller holds it right now.
  bool HeldByAnother() const;

 private:
  bool TakeIfFree(std::thread::id self);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::thread::id owner_;
  int depth_ = 0;
  int waiting_ = 0;
};

}  // namespace tarvo
