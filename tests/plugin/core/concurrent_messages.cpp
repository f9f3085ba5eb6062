// Many threads sending messages at once (see concurrent_messages.h).
#include "concurrent_messages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "nolvex_control.h"

namespace kova_test {

namespace {

// thread sits at bit 16 and n in the low 16 bits, so each (thread, n) pair gets its own context
// while n < 65536; the default 5000 messages per thread fit. For example thread 2, message 7 gives
// (0xC0 << 24) | (2 << 16) | 7.
void* ContextOf(int thread, int n) {
  return reinterpret_cast<void*>((std::uintptr_t{0xC0} << 24) | (std::uintptr_t(thread) << 16) |
                                 std::uintptr_t(n));
}

// Gives text such as {"t":2,"n":7}; 64 bytes hold any two ints in this form.
std::string RequestOf(int thread, int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{\"t\":%d,\"n\":%d}", thread, n);
  return text;
}

// One per thread. wrong_results is written only by that worker's own thread.
struct Worker {
  const ConcurrentMessages* run;
  int index;
  HANDLE go;
  const std::atomic<long>* rebinds;  // done so far by the calling thread
  long wrong_results;
};

// Blocks on go until the main thread sets it, so that all workers start sending together.
DWORD WINAPI Work(LPVOID param) {
  Worker* worker = static_cast<Worker*>(param);
  WaitForSingleObject(worker->go, INFINITE);
  const int half = worker->run->messages_per_thread / 2;
  for (int n = 0; n < worker->run->messages_per_thread; ++n) {
    // Halfway, a worker waits for the rebinds promised to happen while messages are in flight:
    // however the threads are scheduled, that many rebinds meet running workers.
    if (n == half && worker->run->rebind) {
      while (worker->rebinds->load() < worker->run->min_rebinds) Sleep(0);
    }
    // send returns its context's low 16 bits, n: the callback must return its own result.
    if (worker->run->deliver(RequestOf(worker->index, n), ContextOf(worker->index, n)) != n) {
      ++worker->wrong_results;
    }
  }
  return 0;
}

}  // namespace

void PrepareTraceableAnswers(host_double::FakeServer& server) {
  nolvex_double::SetDoCommandAnswerer([](const nolvex_double::DoCommandCall& call) {
    return nolvex_double::Behaviour::Answer("answer to " + call.request);
  });
  nolvex_double::SetRecording(false);
  server.SetSendResultFromContext();
}

ConcurrentOutcome RunConcurrentMessages(const ConcurrentMessages& run) {
  ConcurrentOutcome outcome;
  HANDLE go = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  std::vector<Worker> workers;
  std::atomic<long> rebinds{0};
  // The vector is filled completely before any thread starts, so the &worker pointers handed to
  // CreateThread are never moved by a reallocation.
  for (int i = 0; i < run.threads; ++i) workers.push_back(Worker{&run, i, go, &rebinds, 0});
  std::vector<HANDLE> threads;
  for (Worker& worker : workers) {
    threads.push_back(CreateThread(nullptr, 0, Work, &worker, 0, nullptr));
  }
  // go is a manual-reset event, so one SetEvent releases every waiting worker.
  SetEvent(go);
  const DWORD count = static_cast<DWORD>(threads.size());
  if (run.rebind) {
    // A zero timeout only polls: rebinds go on as long as any worker still runs. Workers that stop
    // halfway wait for rebinds, and this loop supplies them.
    while (WaitForMultipleObjects(count, threads.data(), TRUE, 0) == WAIT_TIMEOUT) {
      run.rebind();
      ++rebinds;
    }
  }
  outcome.rebinds = rebinds.load();
  // Threads still running after 240000 ms leave finished false.
  outcome.finished = WaitForMultipleObjects(count, threads.data(), TRUE, 240000) == WAIT_OBJECT_0;
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(go);
  for (const Worker& worker : workers) outcome.wrong_results += worker.wrong_results;
  return outcome;
}

void ExpectOneOwnAnswerPerMessage(const host_double::FakeServer& server,
                                  const ConcurrentMessages& run) {
  const long total = long{run.threads} * run.messages_per_thread;
  const auto sends = server.Sends();
  ASSERT_EQ(static_cast<std::size_t>(total), sends.size());
  std::map<void*, const host_double::FakeServer::Sent*> by_context;
  for (const auto& sent : sends) {
    // A second send with the same context fails here, before the count of answers is checked.
    ASSERT_TRUE(by_context.emplace(sent.context, &sent).second) << "a context was sent twice";
  }
  for (int t = 0; t < run.threads; ++t) {
    for (int n = 0; n < run.messages_per_thread; ++n) {
      const auto found = by_context.find(ContextOf(t, n));
      ASSERT_NE(by_context.end(), found) << "no send for " << t << "/" << n;
      // Each context must carry the answer to its own request, not to another thread's message.
      ASSERT_EQ("answer to " + RequestOf(t, n), found->second->bytes);
    }
  }
  // One library call per message, every buffer freed, none left out and no free of an unknown
  // buffer.
  EXPECT_EQ(total, nolvex_double::DoCommandCount());
  EXPECT_EQ(total, nolvex_double::FreeCount());
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  EXPECT_EQ(0, nolvex_double::UnknownFrees());
}

}  // namespace kova_test
