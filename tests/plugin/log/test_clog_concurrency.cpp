// Many threads logging at once while the file rotates: every line lands whole in exactly one
// file, never interleaved with another, in each thread's own order; writers that queue for the
// log write in the order they queued; and the lines written together after a wait still rotate
// the file at the line that crosses the threshold, each caller returning with its line on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clog.h"
#include "clog_internal.h"
#include "log_file_reader.h"
#include "log_fixture.h"
#include "test_util.h"

namespace {

using LogConcurrencyTest = kova_test::LogTest;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

struct Writer {
  int index;
  HANDLE go;
};

DWORD WINAPI WriteLines(LPVOID param) {
  const Writer* writer = static_cast<const Writer*>(param);
  WaitForSingleObject(writer->go, INFINITE);
  const unsigned long tid = GetCurrentThreadId();
  for (int n = 0; n < kLinesPerThread; ++n) {
    // The padding makes a torn or interleaved line show as a broken message.
    CLOG_T("writer=%d tid=%lu n=%d pad=%s end", writer->index, tid, n,
           "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789");
  }
  return 0;
}

TEST_F(LogConcurrencyTest, EveryLineLandsWholeInExactlyOneFileDuringARotation) {
  // About a quarter of the lines fit before the threshold: the rotation happens mid-run.
  MakeFileOfSize(kova_test::LogPath(), clog_detail::kRotateBytes - 600000);
  HANDLE go = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  std::vector<Writer> writers;
  for (int i = 0; i < kThreads; ++i) writers.push_back({i, go});
  std::vector<HANDLE> threads;
  for (Writer& writer : writers)
    threads.push_back(CreateThread(nullptr, 0, WriteLines, &writer, 0, nullptr));
  SetEvent(go);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(kThreads, threads.data(), TRUE, 90000));
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(go);

  EXPECT_EQ(std::vector<std::string>{"clog-------_findfirst error,GetLastError=0x00000002"},
            DebugTexts());
  ASSERT_FALSE(kova_test::FileExists(kova_test::BackupPath(2)));

  // The backup holds the prefilled bytes, then the lines written before the rotation, the last
  // of them the line that took it to the threshold (without it, it was below).
  std::string backup = kova_test::ReadFileBytes(kova_test::BackupPath(1));
  const std::size_t prefill = clog_detail::kRotateBytes - 600000;
  ASSERT_GE(backup.size(), clog_detail::kRotateBytes);
  EXPECT_LT(backup.rfind("\r\n", backup.size() - 3) + 2, clog_detail::kRotateBytes);
  backup.erase(0, prefill);
  std::string error;
  std::vector<kova_test::LogLine> lines = kova_test::ParseLog(backup, &error);
  ASSERT_EQ("", error);
  const std::size_t before_rotation = lines.size();
  const std::vector<kova_test::LogLine> after = kova_test::ReadLogLines();
  lines.insert(lines.end(), after.begin(), after.end());
  EXPECT_GT(before_rotation, 0u);
  EXPECT_GT(after.size(), 0u);
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLinesPerThread), lines.size());

  std::map<int, int> next_of_writer;  // each writer's lines appear in its own order
  const std::string exe = ThisExeName();
  for (const kova_test::LogLine& line : lines) {
    int writer = -1, n = -1;
    unsigned long tid = 0;
    char pad[128] = {};
    char end[8] = {};
    ASSERT_EQ(5, std::sscanf(line.message.c_str(), "writer=%d tid=%lu n=%d pad=%127s %7s", &writer,
                             &tid, &n, pad, end))
        << line.message;
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789", pad);
    EXPECT_STREQ("end", end);
    EXPECT_EQ(tid, line.tid) << "header and message of one line from different threads";
    EXPECT_EQ(GetCurrentProcessId(), line.pid);
    EXPECT_EQ(exe, line.host_exe);
    EXPECT_EQ("trace", line.label);
    ASSERT_EQ(next_of_writer[writer], n) << "writer " << writer;
    ++next_of_writer[writer];
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(kLinesPerThread, next_of_writer[i]);
}

// Lets go of the log's lock at the end of a test, whatever the test's outcome.
struct HeldWriteLock {
  HeldWriteLock() { clog_detail::HoldWriteLockForTest(); }
  ~HeldWriteLock() { clog_detail::ReleaseWriteLockForTest(); }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;
};

TEST_F(LogConcurrencyTest, WritersQueuedBehindALineWriteInTheOrderTheyQueuedBeforeLateLines) {
  constexpr int kQueued = 6;
  constexpr int kLate = 3;
  CLOG_T("first line: makes the log and holds its folders");
  std::vector<std::thread> writers;
  {
    HeldWriteLock held;  // a line being written: every writer below has to queue
    for (int i = 0; i < kQueued; ++i) {
      writers.emplace_back([i] { CLOG_T("queued %d", i); });
      // The next writer starts only once this one waits for the lock.
      for (int wait = 0; wait < 20000 && clog_detail::WaitingWritersForTest() != i + 1; ++wait)
        Sleep(1);
      ASSERT_EQ(i + 1, clog_detail::WaitingWritersForTest()) << "writer " << i << " never queued";
    }
  }
  // These come after every queued writer, though this thread runs while they still sleep.
  for (int i = 0; i < kLate; ++i) CLOG_T("late %d", i);
  for (std::thread& writer : writers) writer.join();

  std::vector<std::string> expected = {"first line: makes the log and holds its folders"};
  for (int i = 0; i < kQueued; ++i) expected.push_back("queued " + std::to_string(i));
  for (int i = 0; i < kLate; ++i) expected.push_back("late " + std::to_string(i));
  std::vector<std::string> messages;
  for (const kova_test::LogLine& line : kova_test::ReadLogLines()) messages.push_back(line.message);
  EXPECT_EQ(expected, messages);
  EXPECT_EQ(0, clog_detail::WaitingWritersForTest());
}

// The bytes of the log and of its first backup as they are now. The log is looked at first: a
// rotation in between then counts the rotated bytes twice, never none of them.
unsigned long long BytesOnDisk() {
  unsigned long long total = 0;
  for (const std::string& path : {kova_test::LogPath(), kova_test::BackupPath(1)}) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
      total += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return total;
}

TEST_F(LogConcurrencyTest, LinesWrittenTogetherAfterAWaitRotateAtTheLineThatCrossesTheThreshold) {
  constexpr int kQueued = 8;
  const std::string pad(200, 'p');
  // Room for two or three of these lines (about 320 bytes each) below the threshold.
  const unsigned long long prefill = clog_detail::kRotateBytes - 700;
  MakeFileOfSize(kova_test::LogPath(), prefill);
  CLOG_T("first line: holds the log's folders");
  const unsigned long long first_end = BytesOnDisk();
  std::vector<unsigned long long> on_disk_at_return(kQueued, 0);
  std::vector<std::thread> writers;
  {
    HeldWriteLock held;  // a line being written: every writer below has to queue
    for (int i = 0; i < kQueued; ++i) {
      writers.emplace_back([&, i] {
        CLOG_T("queued %d pad=%s", i, pad.c_str());
        on_disk_at_return[i] = BytesOnDisk();
      });
      for (int wait = 0; wait < 20000 && clog_detail::WaitingWritersForTest() != i + 1; ++wait)
        Sleep(1);
      if (clog_detail::WaitingWritersForTest() != i + 1) ADD_FAILURE() << "writer " << i;
    }
  }
  for (std::thread& writer : writers) writer.join();

  EXPECT_EQ(std::vector<std::string>{"clog-------_findfirst error,GetLastError=0x00000002"},
            DebugTexts());
  const std::string rotated = kova_test::ReadFileBytes(kova_test::BackupPath(1));
  const std::string current = kova_test::ReadFileBytes(kova_test::LogPath());
  ASSERT_GE(rotated.size(), clog_detail::kRotateBytes);
  // The rotated file ends with the line that took it to the threshold: without that line it
  // was below it, so no line was added after the crossing.
  const std::size_t last_start = rotated.rfind("\r\n", rotated.size() - 3) + 2;
  EXPECT_LT(last_start, clog_detail::kRotateBytes);
  std::string error;
  std::vector<kova_test::LogLine> lines = kova_test::ParseLog(rotated.substr(prefill), &error);
  ASSERT_EQ("", error);
  const std::size_t before_rotation = lines.size();
  const std::vector<kova_test::LogLine> after = kova_test::ParseLog(current, &error);
  ASSERT_EQ("", error);
  lines.insert(lines.end(), after.begin(), after.end());
  EXPECT_GT(before_rotation, 1u) << "the crossing line is one of the queued lines";
  EXPECT_GT(after.size(), 0u);

  // Every queued line once, whole, in the order the writers queued.
  ASSERT_EQ(static_cast<std::size_t>(kQueued + 1), lines.size());
  EXPECT_EQ("first line: holds the log's folders", lines[0].message);
  for (int i = 0; i < kQueued; ++i)
    EXPECT_EQ("queued " + std::to_string(i) + " pad=" + pad, lines[i + 1].message);

  // Each writer returned with its line on disk: the bytes there reached the end of its line.
  const std::string both = rotated + current;
  std::size_t end = first_end;
  for (int i = 0; i < kQueued; ++i) {
    end = both.find("\r\n", end) + 2;
    EXPECT_GE(on_disk_at_return[i], end)
        << "writer " << i << " returned before its line was written";
  }
}

}  // namespace
