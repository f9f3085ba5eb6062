// Scope guard that holds a slim reader/writer lock exclusively. An SRWLOCK needs no set-up beyond
// SRWLOCK_INIT, so a lock at namespace scope is usable at once.
#pragma once

#include <windows.h>

class CSrwExclusive {
 public:
  explicit CSrwExclusive(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
  ~CSrwExclusive() { ReleaseSRWLockExclusive(&m_lock); }
  CSrwExclusive(const CSrwExclusive&) = delete;
  CSrwExclusive& operator=(const CSrwExclusive&) = delete;

 private:
  SRWLOCK& m_lock;
};
