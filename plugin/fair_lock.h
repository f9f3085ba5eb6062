// A first-come lock: threads that wait for it are served strictly in the order they asked, so
// that no thread is passed over again and again by threads that came after it (an SRW lock or a
// critical section grants no order). Each waiter sleeps on a condition variable of its own and
// the releasing thread hands the lock straight to the first one in the queue; a thread that
// arrives meanwhile queues behind it instead of taking the lock first. Like an SRWLOCK it needs
// no set-up and owns no resource, so a lock at namespace scope is usable at once and nothing
// needs to be freed at unload.
#pragma once

#include <windows.h>

class CFairLock {
 public:
  constexpr CFairLock() = default;
  CFairLock(const CFairLock&) = delete;
  CFairLock& operator=(const CFairLock&) = delete;

  // Waits until every thread that asked before has had its turn, then holds the lock.
  void Acquire() noexcept {
    AcquireSRWLockExclusive(&m_guard);
    if (!m_held && !m_first) {
      m_held = true;
      ReleaseSRWLockExclusive(&m_guard);
      return;
    }
    Waiter me;
    if (m_last) {
      m_last->next = &me;
    } else {
      m_first = &me;
    }
    m_last = &me;
    ++m_waiting;
    // The releasing thread sets `granted` under the guard; a wake-up without it is spurious.
    while (!me.granted) SleepConditionVariableSRW(&me.turn, &m_guard, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_guard);
  }

  // Takes the lock only when it is free and nobody waits; never waits, not even for the guard:
  // a thread the system ended inside Acquire or Release may hold the guard for good.
  bool TryAcquire() noexcept {
    if (!TryAcquireSRWLockExclusive(&m_guard)) return false;
    const bool taken = !m_held && !m_first;
    if (taken) m_held = true;
    ReleaseSRWLockExclusive(&m_guard);
    return taken;
  }

  // Hands the lock to the first waiter, or frees it when nobody waits.
  void Release() noexcept {
    AcquireSRWLockExclusive(&m_guard);
    Waiter* next = m_first;
    if (next) {
      m_first = next->next;
      if (!m_first) m_last = nullptr;
      --m_waiting;
      next->granted = true;  // the lock stays held: it passes to `next`
      // Woken under the guard: the waiter cannot see `granted`, return and end the life of its
      // condition variable before this call is done with it.
      WakeConditionVariable(&next->turn);
    } else {
      m_held = false;
    }
    ReleaseSRWLockExclusive(&m_guard);
  }

  // How many threads are queued in Acquire (tests wait for a writer to be queued).
  long Waiting() noexcept {
    AcquireSRWLockExclusive(&m_guard);
    const long waiting = m_waiting;
    ReleaseSRWLockExclusive(&m_guard);
    return waiting;
  }

 private:
  // Lives on the waiting thread's stack for as long as it is queued.
  struct Waiter {
    CONDITION_VARIABLE turn = CONDITION_VARIABLE_INIT;
    bool granted = false;
    Waiter* next = nullptr;
  };

  SRWLOCK m_guard = SRWLOCK_INIT;  // guards the members below, held only briefly
  bool m_held = false;
  Waiter* m_first = nullptr;  // the queue, oldest first
  Waiter* m_last = nullptr;
  long m_waiting = 0;
};

// Holds a CFairLock for the life of the scope.
class CFairLockHold {
 public:
  explicit CFairLockHold(CFairLock& lock) noexcept : m_lock(lock) { m_lock.Acquire(); }
  ~CFairLockHold() { m_lock.Release(); }
  CFairLockHold(const CFairLockHold&) = delete;
  CFairLockHold& operator=(const CFairLockHold&) = delete;

 private:
  CFairLock& m_lock;
};
