// The log's queue of lines: the lines that queue while a batch is written form the next batch,
// in the order they queued, written by the first of them; a caller returns only once its line is
// done; a turn takes the role in its place in the order and is never written as a line; one
// writer at a time, no line lost or written twice; TryAcquire never waits.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log_line_queue.h"

namespace {

// Waits (at most 20 s) until `queue` has `count` lines waiting; false when it never did.
bool WaitForWaiting(CLineQueue& queue, long count) {
  for (int i = 0; i < 20000 && queue.Waiting() != count; ++i) Sleep(1);
  return queue.Waiting() == count;
}

// What the writers did, recorded only while a writer holds the role.
struct Record {
  std::vector<std::vector<int>> batches;  // the ids of each batch, in the order written
  std::vector<char> done;                 // by id: the line was written
  std::vector<char> early;                // by id: the caller returned before that
};

// A line whose text is its id; the caller writes its batch when it gets the role, as clog_write
// does, and notes whether its line was written by the time it returns.
void WriteLine(CLineQueue& queue, Record& record, int id) {
  char text[16];
  CLineQueue::Line line;
  line.bytes = text;
  line.length = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%d", id));
  line.cap = sizeof text;
  if (queue.Join(line)) {
    CLineQueue::Line* batch = queue.TakeBatch(line);
    std::vector<int> ids;
    for (CLineQueue::Line* l = batch; l; l = l->next) {
      ids.push_back(std::atoi(l->bytes));
      record.done[ids.back()] = 1;
    }
    record.batches.push_back(ids);
    queue.Finish(batch);
  }
  // Read after the return: the writer wrote `done` before it let this caller go.
  if (!record.done[id]) record.early[id] = 1;
}

TEST(LineQueueTest, LinesQueuedDuringABatchAreTheNextBatchInQueueOrderWrittenByTheFirst) {
  for (int count : {1, 2, 8}) {
    CLineQueue queue;
    Record record;
    record.done.assign(count + 1, 0);
    record.early.assign(count + 1, 0);
    std::vector<std::thread> threads;
    std::vector<DWORD> thread_ids(count + 1, 0);
    {
      CLineQueueTurn held(queue);  // a batch being written: every line below has to queue
      for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { WriteLine(queue, record, i); });
        ASSERT_TRUE(WaitForWaiting(queue, i + 1)) << "line " << i << " never queued";
      }
    }
    WriteLine(queue, record, count);  // a late line: it comes after every queued one
    for (std::thread& thread : threads) thread.join();

    // The late line may have joined the first batch (at its end) or formed one of its own.
    std::vector<int> queued;
    for (int i = 0; i < count; ++i) queued.push_back(i);
    ASSERT_FALSE(record.batches.empty());
    ASSERT_GE(record.batches[0].size(), static_cast<std::size_t>(count));
    EXPECT_EQ(queued,
              std::vector<int>(record.batches[0].begin(), record.batches[0].begin() + count))
        << count << " lines: the first batch is every queued line, the first one writing";
    std::vector<int> all;
    for (const std::vector<int>& batch : record.batches)
      all.insert(all.end(), batch.begin(), batch.end());
    queued.push_back(count);
    EXPECT_EQ(queued, all) << count << " lines: each written once, in queue order";
    EXPECT_EQ(std::vector<char>(count + 1, 0), record.early) << "a caller returned too soon";
    EXPECT_EQ(0, queue.Waiting());
  }
}

TEST(LineQueueTest, ATurnWaitsInItsPlaceAndIsNeverTakenIntoABatch) {
  CLineQueue queue;
  Record record;
  record.done.assign(2, 0);
  record.early.assign(2, 0);
  std::vector<std::thread> threads;
  {
    CLineQueueTurn held(queue);
    threads.emplace_back([&] { WriteLine(queue, record, 0); });
    ASSERT_TRUE(WaitForWaiting(queue, 1));
    threads.emplace_back([&] {
      CLineQueueTurn turn(queue);
      record.batches.push_back({-1});  // while the turn holds the role
    });
    ASSERT_TRUE(WaitForWaiting(queue, 2));
    threads.emplace_back([&] { WriteLine(queue, record, 1); });
    ASSERT_TRUE(WaitForWaiting(queue, 3));
  }
  for (std::thread& thread : threads) thread.join();
  // Line 0's batch stops before the turn; line 1 waits until the turn is over.
  EXPECT_EQ((std::vector<std::vector<int>>{{0}, {-1}, {1}}), record.batches);
  EXPECT_EQ(std::vector<char>(2, 0), record.early);
  EXPECT_EQ(0, queue.Waiting());
}

TEST(LineQueueTest, OneWriterAtATimeEveryLineWrittenOnceInEachCallersOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  CLineQueue queue;
  std::vector<int> written(kThreads * kLines, 0);  // times each line was written
  std::vector<int> last_of_thread(kThreads, -1);   // each thread's lines come in its order
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> out_of_order{0};
  std::atomic<int> early{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        const int id = t * kLines + n;
        char text[16];
        CLineQueue::Line line;
        line.bytes = text;
        line.length = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%d", id));
        line.cap = sizeof text;
        if (queue.Join(line)) {
          if (++inside != 1) ++overlaps;
          CLineQueue::Line* batch = queue.TakeBatch(line);
          for (CLineQueue::Line* l = batch; l; l = l->next) {
            const int got = std::atoi(l->bytes);
            ++written[got];
            if (last_of_thread[got / kLines] >= got) ++out_of_order;
            last_of_thread[got / kLines] = got;
          }
          if (n % 64 == 0) Sleep(0);  // let others queue behind this batch
          --inside;
          queue.Finish(batch);
        }
        if (written[id] != 1) ++early;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, out_of_order.load());
  EXPECT_EQ(0, early.load());
  EXPECT_EQ(std::vector<int>(kThreads * kLines, 1), written);
  EXPECT_EQ(0, queue.Waiting());
  EXPECT_TRUE(queue.TryAcquire()) << "the queue is idle once everyone is done";
  queue.Finish(nullptr);
}

TEST(LineQueueTest, TryAcquireTakesOnlyAnIdleQueue) {
  CLineQueue queue;
  ASSERT_TRUE(queue.TryAcquire()) << "idle";
  EXPECT_FALSE(queue.TryAcquire()) << "held by this thread";
  bool other_thread = true;
  std::thread([&] { other_thread = queue.TryAcquire(); }).join();
  EXPECT_FALSE(other_thread) << "held by another thread";
  // A line queued behind the role: giving the role back hands it to that line, not to a
  // TryAcquire that comes after. The line keeps the role until that TryAcquire has been tried.
  HANDLE tried = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  bool line_wrote = false;
  std::thread waiter([&] {
    char text[] = "0";
    CLineQueue::Line line;
    line.bytes = text;
    line.length = 1;
    line.cap = sizeof text;
    if (queue.Join(line)) {
      line_wrote = true;
      WaitForSingleObject(tried, 20000);
      queue.Finish(queue.TakeBatch(line));
    }
  });
  ASSERT_TRUE(WaitForWaiting(queue, 1));
  queue.Finish(nullptr);
  const bool barged = queue.TryAcquire();
  if (barged) queue.Finish(nullptr);
  SetEvent(tried);
  waiter.join();
  CloseHandle(tried);
  EXPECT_FALSE(barged) << "the role already belonged to the queued line";
  EXPECT_TRUE(line_wrote);
  EXPECT_TRUE(queue.TryAcquire()) << "idle again";
  queue.Finish(nullptr);
}

}  // namespace
