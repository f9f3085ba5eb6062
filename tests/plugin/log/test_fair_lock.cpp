// The first-come lock of the log: waiters are served in the order they queued, a thread that
// arrives while others wait never goes first, one holder at a time, and TryAcquire never waits.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fair_lock.h"

namespace {

// Waits (at most 20 s) until `lock` has `count` queued waiters; false when it never did.
bool WaitForWaiters(CFairLock& lock, long count) {
  for (int i = 0; i < 20000 && lock.Waiting() != count; ++i) Sleep(1);
  return lock.Waiting() == count;
}

// Queues threads 0..count-1 one after the other behind the test's hold, then releases and at
// once asks again as a late caller (-1), as a writer that comes straight back for its next line
// does: returns the order in which they all got the lock.
std::vector<int> OrderOfQueuedThreads(CFairLock& lock, int count) {
  std::vector<int> order;  // written only while the lock is held
  std::vector<std::thread> threads;
  lock.Acquire();
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&lock, &order, i] {
      CFairLockHold hold(lock);
      order.push_back(i);
    });
    if (!WaitForWaiters(lock, i + 1)) ADD_FAILURE() << "thread " << i << " never queued";
  }
  lock.Release();
  {
    CFairLockHold late(lock);
    order.push_back(-1);
  }
  for (std::thread& thread : threads) thread.join();
  return order;
}

TEST(FairLockTest, QueuedThreadsGetTheLockInTheOrderTheyQueuedBeforeALateCaller) {
  CFairLock lock;
  for (int count : {1, 2, 8}) {
    std::vector<int> expected;
    for (int i = 0; i < count; ++i) expected.push_back(i);
    expected.push_back(-1);
    EXPECT_EQ(expected, OrderOfQueuedThreads(lock, count)) << count << " threads";
    EXPECT_EQ(0, lock.Waiting());
  }
}

TEST(FairLockTest, ReleaseHandsTheLockToTheWaiterBeforeAnyLaterCaller) {
  CFairLock lock;
  std::atomic<bool> waiter_had_turn{false};
  // The waiter keeps its turn until the late caller below has tried.
  HANDLE tried = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  lock.Acquire();
  std::thread waiter([&] {
    CFairLockHold hold(lock);
    waiter_had_turn = true;
    WaitForSingleObject(tried, 20000);
  });
  ASSERT_TRUE(WaitForWaiters(lock, 1));
  lock.Release();
  // The lock already belongs to the waiter, whether or not it has woken yet: a caller that
  // comes now, even the thread that just let go, must not take it.
  const bool barged = lock.TryAcquire();
  if (barged) lock.Release();
  SetEvent(tried);
  waiter.join();
  CloseHandle(tried);
  EXPECT_FALSE(barged);
  EXPECT_TRUE(waiter_had_turn);
}

TEST(FairLockTest, TryAcquireTakesOnlyAFreeLock) {
  CFairLock lock;
  ASSERT_TRUE(lock.TryAcquire()) << "free";
  EXPECT_FALSE(lock.TryAcquire()) << "held by this thread";
  bool other_thread = true;
  std::thread([&] { other_thread = lock.TryAcquire(); }).join();
  EXPECT_FALSE(other_thread) << "held by another thread";
  lock.Release();
  EXPECT_TRUE(lock.TryAcquire()) << "free again";
  lock.Release();
}

TEST(FairLockTest, OneHolderAtATimeAndNoTurnLost) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  CFairLock lock;
  long counter = 0;  // a plain variable: torn updates show as a wrong total
  int inside = 0;    // holders at this moment
  int overlaps = 0;  // holders that found another one inside
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CFairLockHold hold(lock);
        if (++inside != 1) ++overlaps;
        counter = counter + 1;
        if (i % 64 == 0) Sleep(0);  // give the others a chance to queue
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kRounds, counter);
  EXPECT_EQ(0, overlaps);
  EXPECT_EQ(0, lock.Waiting());
  EXPECT_TRUE(lock.TryAcquire()) << "the lock is free once everyone is done";
  lock.Release();
}

}  // namespace
