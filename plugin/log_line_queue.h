// The queue of the log's lines: callers queue lines they formatted themselves, in the order they
// arrive, and one caller at a time writes. The caller that finds nobody writing becomes the
// writer; it takes every line queued behind its own and writes them all, in queue order, then
// marks them done. Each caller returns only once its own line is done, so a line is on disk (or
// dropped) when its call returns, as with a lock around each line, but the lines that gathered
// while one batch was being written share the next batch's open and close. The first line queued
// during a batch gets the writer role when that batch is done, so every caller waits for at most
// the batch before its own and its own. Like an SRWLOCK the queue needs no set-up and owns no
// resource: one at namespace scope is usable at once and nothing needs to be freed at unload.
#pragma once

#include <windows.h>

#include <cstddef>

class CLineQueue {
 public:
  // One queued line. It lives on its caller's stack from Join until its caller returns.
  struct Line {
    // The caller's formatted line and the size of the buffer that holds it; the writer may
    // change the bytes within that buffer. A line of length 0 carries no text (a turn).
    char* bytes = nullptr;
    std::size_t length = 0;
    std::size_t cap = 0;
    Line* next = nullptr;  // the line queued after this one, or the next line of a batch

   private:
    friend class CLineQueue;
    friend class CLineQueueTurn;
    enum class State { kQueued, kWriter, kDone };
    CONDITION_VARIABLE m_turn = CONDITION_VARIABLE_INIT;
    State m_state = State::kQueued;
    bool m_role_only = false;  // a turn (CLineQueueTurn): waits for the role, never in a batch
  };

  constexpr CLineQueue() = default;
  CLineQueue(const CLineQueue&) = delete;
  CLineQueue& operator=(const CLineQueue&) = delete;

  // Queues `line` behind every line queued before it and waits. True when the caller is now the
  // writer: it calls TakeBatch and then Finish. False once another writer has finished `line`.
  bool Join(Line& line) noexcept {
    line.next = nullptr;
    AcquireSRWLockExclusive(&m_guard);
    if (!m_writing) {  // nobody writes, so nobody is queued either
      m_writing = true;
      ReleaseSRWLockExclusive(&m_guard);
      return true;
    }
    line.m_state = Line::State::kQueued;
    if (m_last) {
      m_last->next = &line;
    } else {
      m_first = &line;
    }
    m_last = &line;
    ++m_waiting;
    // Finish sets the state under the guard; a wake-up without a new state is spurious.
    while (line.m_state == Line::State::kQueued)
      SleepConditionVariableSRW(&line.m_turn, &m_guard, INFINITE, 0);
    const bool writer = line.m_state == Line::State::kWriter;
    ReleaseSRWLockExclusive(&m_guard);
    return writer;
  }

  // The writer takes its batch: its own line, then every line queued behind it, oldest first,
  // linked through `next`, up to a turn (which waits for the role itself). Lines that arrive from
  // now on wait for the next batch.
  Line* TakeBatch(Line& own) noexcept {
    AcquireSRWLockExclusive(&m_guard);
    Line* last = &own;
    while (m_first && !m_first->m_role_only) {
      last->next = m_first;
      last = m_first;
      m_first = m_first->next;
      --m_waiting;
    }
    last->next = nullptr;
    if (!m_first) m_last = nullptr;
    ReleaseSRWLockExclusive(&m_guard);
    return &own;
  }

  // The writer is done with `batch` (written or dropped): its callers may return. The first line
  // queued since the batch was taken becomes the next writer; with none, the queue is idle.
  void Finish(Line* batch) noexcept {
    AcquireSRWLockExclusive(&m_guard);
    // Woken under the guard: a caller cannot see its state, return and end the life of its
    // line before this call is done with it.
    while (batch) {
      Line* next = batch->next;
      batch->m_state = Line::State::kDone;
      WakeConditionVariable(&batch->m_turn);
      batch = next;
    }
    if (Line* writer = m_first) {
      m_first = writer->next;
      if (!m_first) m_last = nullptr;
      --m_waiting;
      writer->next = nullptr;
      writer->m_state = Line::State::kWriter;  // the queue stays busy: the role passes on
      WakeConditionVariable(&writer->m_turn);
    } else {
      m_writing = false;
    }
    ReleaseSRWLockExclusive(&m_guard);
  }

  // Takes the writer role only when nobody writes (and so nobody waits); never waits, not even
  // for the guard: a thread the system ended inside Join or Finish may hold the guard for good.
  // The role is given back with Finish(nullptr).
  bool TryAcquire() noexcept {
    if (!TryAcquireSRWLockExclusive(&m_guard)) return false;
    const bool taken = !m_writing;
    if (taken) m_writing = true;
    ReleaseSRWLockExclusive(&m_guard);
    return taken;
  }

  // How many lines wait in the queue, not yet taken by a writer (tests wait for a caller to be
  // queued).
  long Waiting() noexcept {
    AcquireSRWLockExclusive(&m_guard);
    const long waiting = m_waiting;
    ReleaseSRWLockExclusive(&m_guard);
    return waiting;
  }

 private:
  SRWLOCK m_guard = SRWLOCK_INIT;  // guards the members below and the lines' states, held briefly
  bool m_writing = false;          // a writer holds the role
  Line* m_first = nullptr;         // the lines waiting for the next batch, oldest first
  Line* m_last = nullptr;
  long m_waiting = 0;
};

// Holds the writer role for the life of the scope without a line of its own, waiting its turn as
// a line does: work that must not run beside a writer (setting the log up, letting go of its
// folders) queues with the lines and runs in its place in the order.
class CLineQueueTurn {
 public:
  explicit CLineQueueTurn(CLineQueue& queue) noexcept : m_queue(queue) {
    m_line.m_role_only = true;
    m_queue.Join(m_line);  // true: no batch ever takes a turn, so it waits for the role
  }
  ~CLineQueueTurn() { m_queue.Finish(&m_line); }
  CLineQueueTurn(const CLineQueueTurn&) = delete;
  CLineQueueTurn& operator=(const CLineQueueTurn&) = delete;

 private:
  CLineQueue& m_queue;
  CLineQueue::Line m_line;
};
