#include "common/handover_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

void WaitUntilWaiting(const HandoverLock& lock, int count) {
  while (lock.Waiting() != count) std::this_thread::yield();
}

TEST(HandoverLockTest, IsRecursiveForItsOwnerAndClosedToOthers) {
  HandoverLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  EXPECT_TRUE(lock.TryLockAfterWaiters());
  bool other = true;
  std::thread([&] { other = lock.try_lock(); }).join();
  EXPECT_FALSE(other);
  lock.unlock();
  lock.unlock();
  std::thread([&] { other = lock.try_lock(); }).join();
  EXPECT_FALSE(other) << "still held once";
  lock.unlock();
  std::thread([&] {
    other = lock.try_lock();
    if (other) lock.unlock();
  }).join();
  EXPECT_TRUE(other);
}

// The scan loop's case: it releases the device between two receipts and asks
// again at once; a command thread that was blocked meanwhile must go first.
TEST(HandoverLockTest, AThreadThatLoopsStepsBackWhileAnotherWaits) {
  HandoverLock lock;
  lock.lock();
  std::atomic<bool> waiter_had_it{false};
  std::atomic<bool> release{false};
  std::thread waiter([&] {
    lock.lock();
    waiter_had_it = true;
    while (!release) std::this_thread::yield();
    lock.unlock();
  });
  WaitUntilWaiting(lock, 1);
  lock.unlock();
  // Until the waiter has taken it, the polite attempt fails even though the
  // lock may be free for a moment; a plain try is not held back.
  while (!waiter_had_it) {
    if (lock.TryLockAfterWaiters()) {
      lock.unlock();
      ADD_FAILURE() << "taken before the waiting thread";
      break;
    }
  }
  EXPECT_FALSE(lock.TryLockAfterWaiters()) << "the waiter holds it now";
  release = true;
  waiter.join();
  EXPECT_EQ(lock.Waiting(), 0);
  EXPECT_TRUE(lock.TryLockAfterWaiters());
  lock.unlock();
}

// The scan loop waits for the device behind a command thread that waited
// first; a try that comes while the loop waits steps back for the loop too.
TEST(HandoverLockTest, WaitingAfterWaitersLetsTheFirstGoAndQueuesBeforeATry) {
  HandoverLock lock;
  lock.lock();
  std::vector<int> order;
  std::mutex order_mutex;
  auto note = [&](int who) {
    std::lock_guard guard(order_mutex);
    order.push_back(who);
  };
  std::thread command([&] {
    lock.lock();
    note(1);
    lock.unlock();
  });
  WaitUntilWaiting(lock, 1);
  std::thread loop([&] {
    ASSERT_TRUE(lock.LockAfterWaiters([] { return false; }, std::chrono::milliseconds(5)));
    note(2);
    lock.unlock();
  });
  lock.unlock();
  command.join();
  loop.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  lock.lock();
  std::atomic<bool> loop_has_it{false};
  std::atomic<bool> release{false};
  std::thread queued([&] {
    ASSERT_TRUE(lock.LockAfterWaiters([] { return false; }, std::chrono::milliseconds(5)));
    loop_has_it = true;
    while (!release) std::this_thread::yield();
    lock.unlock();
  });
  WaitUntilWaiting(lock, 1);
  lock.unlock();
  bool try_first = false;
  std::thread([&] {
    while (!loop_has_it) {
      if (lock.TryLockAfterWaiters()) {
        try_first = true;
        lock.unlock();
        break;
      }
    }
  }).join();
  EXPECT_FALSE(try_first);
  release = true;
  queued.join();
}

TEST(HandoverLockTest, WaitingAfterWaitersGivesUpWhenAsked) {
  HandoverLock lock;
  lock.lock();
  std::atomic<bool> stop{false};
  bool taken = true;
  std::thread loop([&] { taken = lock.LockAfterWaiters([&] { return stop.load(); }, std::chrono::milliseconds(5)); });
  WaitUntilWaiting(lock, 1);
  stop = true;
  loop.join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(lock.Waiting(), 0);
  lock.unlock();
}

TEST(HandoverLockTest, EveryWaiterGetsItInTurn) {
  HandoverLock lock;
  lock.lock();
  std::atomic<int> turns{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      std::lock_guard guard(lock);
      ++turns;
    });
  }
  WaitUntilWaiting(lock, 4);
  lock.unlock();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(turns.load(), 4);
  EXPECT_EQ(lock.Waiting(), 0);
}

}  // namespace
}  // namespace tarvo
