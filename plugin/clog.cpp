// Log facility: each caller formats its line in a buffer of its own and queues it; the queued
// lines are appended to the log file in their order, those that gathered during one write with
// one open-append-close, and the file is rotated into ten numbered backups when it reaches 10 MiB.
// The folders of the log's path are held open while the plug-in is loaded (log_guard.h), so that
// the operations by path below them cannot be redirected.
#include "clog.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "clog_internal.h"
#include "clog_rotation.h"
#include "log_folder_acl.h"
#include "log_guard.h"
#include "log_line_queue.h"
#include "log_why.h"
#include "plugin_records.h"
#include "unique_resource.h"

using namespace clog_detail;

namespace {

// Process-wide state, filled once by clog_init and read-only afterwards.
struct ClogState {
  char path[kPathChars];    // the log file
  char dir[MAX_PATH];       // drive and directory of the log file, ending in a backslash
  char base[MAX_PATH];      // file name without extension ("wsPlugin")
  char ext[MAX_PATH];       // extension with its dot (".log")
  char host_exe[MAX_PATH];  // file name of the process's executable, or empty
  char* buffer;             // the line buffer, or null when it could not be allocated
};

ClogState g_state;
std::atomic<bool> g_initialised{false};
std::atomic<int> g_init_runs{0};
INIT_ONCE g_init_once = INIT_ONCE_STATIC_INIT;
// Serialises the writing of lines, from the size check to the closing of the file: the line
// buffer, a rotation and the held folders are shared by every thread of the process. Lines are
// written in the order their callers arrived, so that no line waits behind many that came after
// it, and the lines that gathered while one batch was written go out with one open and close.
CLineQueue g_write_queue;
// The folders of the log's path, held from the set-up (or the first line that could hold them)
// until the plug-in is unloaded.
CLogChain g_chain;
// Set at unload: the folders are let go for good and no line is written any more.
std::atomic<bool> g_closed{false};
// Set when the folders were held and the log file found there lets other accounts in (it was
// made while the folder was open to them): the next line rotates it first, whatever its size,
// so that no further line reaches it.
bool g_set_aside = false;

void DefaultDebugOutput(const char* text) { OutputDebugStringA(text); }
std::atomic<DebugOutput> g_debug_output{&DefaultDebugOutput};

const char* const kLabels[] = {"", "error", "warn", "trace"};

// The part of a path after its last backslash (the whole text when there is none).
const char* AfterLastBackslash(const char* path) {
  const char* cut = std::strrchr(path, '\\');
  return cut ? cut + 1 : path;
}

// The check before every line: a missing file needs no rotation, a file of 10 MiB or more, or
// one set aside, is rotated. The existence test and the size query are one attribute query. False
// when the line must be dropped.
bool clog_rotate_if_needed() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const BOOL found = GetFileAttributesExA(g_state.path, GetFileExInfoStandard, &data);
  const DWORD error = found ? 0 : GetLastError();
  if (!found) {
    if (error == ERROR_FILE_NOT_FOUND) {  // nothing to rotate, nothing to set aside
      g_set_aside = false;
      return true;
    }
    DebugText("clog-------GetFileAttributesExA(%s) error,ErrID=0x%08lx", g_state.path, error);
    return false;
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size < kRotateBytes && !g_set_aside) return true;
  const LogFilePlace place{g_state.path, g_state.dir, g_state.base, g_state.ext};
  if (clog_rotate(place) != RotationResult::kDone) return false;
  g_set_aside = false;
  return true;
}

// Why the folders could not be held the last time: the same reason is told once, not for every
// line dropped while it lasts (a folder owned by another account, say, until it is put right).
LogWhy g_refused_why;

// Holds the folders of the log's path (creating the missing ones); the debugger output says why
// when they cannot be held, or which access list was repaired. False when the line is dropped.
bool HoldChain() {
  LogWhy why;
  const bool held = g_chain.Hold(g_state.dir, why, [](const char* repaired) {
    DebugText("%s", repaired);
    RecordLogFolderRepaired(repaired);
  });
  RecordLogChain(held, g_state.dir, held ? "" : why.c_str());
  if (!held) {
    if (why.view() != g_refused_why.view()) DebugText("%s", why.c_str());
    g_refused_why.CopyFrom(why);
    return false;
  }
  g_refused_why.clear();
  LogWhy file_why;
  g_set_aside = !LogFileMayStay(g_state.path, &file_why);
  if (g_set_aside)
    DebugText("clog-------log file %s: %s: set aside", g_state.path, file_why.c_str());
  return true;
}

// Writes the line as a text-mode file does: every line feed reaches the disk as carriage return
// and line feed. The carriage returns are put in place within the buffer when it has room for
// them, so that the line goes out in one write; otherwise it goes out piece by piece.
void WriteTextLine(HANDLE file, char* buf, std::size_t length, std::size_t cap) {
  const std::size_t feeds = static_cast<std::size_t>(std::count(buf, buf + length, '\n'));
  DWORD written = 0;
  if (length + feeds <= cap) {
    std::size_t to = length + feeds;
    for (std::size_t from = length; from-- > 0;) {
      const char c = buf[from];
      buf[--to] = c;
      if (c == '\n') buf[--to] = '\r';
    }
    WriteFile(file, buf, static_cast<DWORD>(length + feeds), &written, nullptr);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (buf[i] != '\n') continue;
    WriteFile(file, buf + start, static_cast<DWORD>(i - start), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
    start = i + 1;
  }
  if (start < length)
    WriteFile(file, buf + start, static_cast<DWORD>(length - start), &written, nullptr);
}

// The log file as a batch writes it: opened once for as many lines as go to the same file, with
// the lines gathered in the line buffer and written together. Before each line the size is
// checked as before every line, on the open handle: while the handle is open (without delete
// sharing) and the folders are held, it is the file at the log's path, so its size is the size a
// query by path gives, the lines of other processes included.
class BatchFile {
 public:
  BatchFile() = default;
  ~BatchFile() { Close(); }
  BatchFile(const BatchFile&) = delete;
  BatchFile& operator=(const BatchFile&) = delete;

  bool open() const { return m_file.valid(); }

  // Opens the log file for the lines that follow; a failure is told as for a single line.
  bool Open() {
    LogWhy why;
    m_file = OpenLogFileForAppend(g_state.path, why);
    if (open()) return true;
    DebugText("%s", why.c_str());
    return false;
  }

  // Whether the next line goes to this file: its size, with the lines not yet written, is below
  // the rotation threshold. False when the size cannot be read: the check by path then decides.
  bool Below() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file.get(), &size)) return false;
    return static_cast<unsigned long long>(size.QuadPart) + m_pending < kRotateBytes;
  }

  // Stamps the line with the time of its turn and adds it, every line feed as carriage return
  // and line feed. A line whose bytes do not fit in the line buffer is written on its own.
  void Add(CLineQueue::Line& line) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    StampLine(line.bytes, now);
    char* const end = line.bytes + line.length;
    const std::size_t feeds = static_cast<std::size_t>(std::count(line.bytes, end, '\n'));
    const std::size_t size = line.length + feeds;
    if (!g_state.buffer || size > kLineBufferBytes) {
      Flush();
      WriteTextLine(m_file.get(), line.bytes, line.length, line.cap);
      return;
    }
    if (m_pending + size > kLineBufferBytes) Flush();
    char* to = g_state.buffer + m_pending;
    for (const char* from = line.bytes; from != end; ++from) {
      if (*from == '\n') *to++ = '\r';
      *to++ = *from;
    }
    m_pending += size;
  }

  // Writes what was gathered and closes the file. Write and close failures are not reported.
  void Close() {
    if (!open()) return;
    Flush();
    m_file.reset();
  }

 private:
  void Flush() {
    if (m_pending == 0) return;
    DWORD written = 0;
    WriteFile(m_file.get(), g_state.buffer, static_cast<DWORD>(m_pending), &written, nullptr);
    m_pending = 0;
  }

  kova::UniqueFile m_file;
  std::size_t m_pending = 0;  // bytes gathered in the line buffer
};

// Writes a batch of queued lines in their order. Each line goes through the steps a single line
// went through: the folders held (or held again), the size check and rotation, the open. A line
// that fails a step is dropped or lost as a single line would be, and the next line of the batch
// tries again. A line that finds the file at the threshold closes it and goes through the check
// by path, which rotates it: the lines before it stay in the rotated file.
void WriteBatch(CLineQueue::Line* line) {
  if (g_closed.load()) return;  // unloaded while the batch waited: nothing is written any more
  BatchFile file;
  for (; line; line = line->next) {
    if (file.open() && !file.Below()) file.Close();
    if (!file.open()) {
      // Folders that could not be held (a link in the chain, say) are tried again for every
      // line, so that the log resumes once the chain can be made; until then the line is
      // dropped.
      if (!g_chain.held() && !HoldChain()) continue;
      if (!clog_rotate_if_needed()) continue;  // the line is dropped
      if (!file.Open()) continue;              // the line is lost
    }
    file.Add(*line);
  }
}

// The file-name part of a path (after the last backslash, slash or drive colon).
void FileNamePart(const char* path, char (&out)[MAX_PATH]) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  std::snprintf(out, sizeof out, "%s", name);
}

BOOL CALLBACK InitOnce(PINIT_ONCE, PVOID, PVOID*) {
  g_init_runs.fetch_add(1);
  g_state.buffer = static_cast<char*>(std::malloc(kLineBufferBytes));  // kept for good

  char system_dir[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) system_dir[0] = '\0';
  // Without a system directory there is no drive for the log: the path stays empty and every
  // line is dropped quietly.
  if (MakeLogPath(system_dir, g_state.path)) {
    const char* name = AfterLastBackslash(g_state.path);
    std::snprintf(g_state.dir, sizeof g_state.dir, "%.*s", static_cast<int>(name - g_state.path),
                  g_state.path);
    const char* dot = std::strrchr(name, '.');
    if (!dot) dot = name + std::strlen(name);
    std::snprintf(g_state.base, sizeof g_state.base, "%.*s", static_cast<int>(dot - name), name);
    std::snprintf(g_state.ext, sizeof g_state.ext, "%s", dot);
  }

  if (g_state.dir[0] != '\0') {  // the folders are made and held now; a line retries if not
    CLineQueueTurn turn(g_write_queue);
    HoldChain();
  }

  char exe[MAX_PATH];
  const DWORD exe_length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  if (exe_length > 0 && exe_length < MAX_PATH) FileNamePart(exe, g_state.host_exe);

  g_initialised.store(true, std::memory_order_release);
  return TRUE;
}

}  // namespace

namespace clog_detail {

bool MakeLogPath(const char* system_dir, char (&out)[kPathChars]) {
  out[0] = '\0';
  if (!system_dir || system_dir[0] == '\0') return false;
  std::snprintf(out, sizeof out, "%s", kStoredPath);
  out[0] = system_dir[0];
  return true;
}

std::size_t FormatLine(char* buf, std::size_t cap, int level, const char* host_exe,
                       const char* source_file, int line, const char* function, const char* format,
                       va_list args) {
  std::size_t whole = 0;
  const std::size_t length = FormatLineAfterStamp(buf, cap, level, host_exe, source_file, line,
                                                  function, format, args, &whole);
  SYSTEMTIME now;
  GetLocalTime(&now);
  StampLine(buf, now);
  return length;
}

std::size_t FormatLineAfterStamp(char* buf, std::size_t cap, int level, const char* host_exe,
                                 const char* source_file, int line, const char* function,
                                 const char* format, va_list args, std::size_t* whole) {
  std::size_t pos = 26;  // after the timestamp (25 characters) and one space
  // Room for the text between pos and the end, keeping two bytes for the line feed and the NUL.
  const auto room = [&] { return cap - pos - 2; };
  int written = std::snprintf(
      buf + pos, cap - pos, "[%5s] [%s](%d.%d) [%s(%d)] [%s]: ", kLabels[level], host_exe,
      static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()),
      AfterLastBackslash(source_file), line, function);
  std::size_t wanted = pos + 1;  // with the line feed
  if (written > 0) {
    wanted += static_cast<std::size_t>(written);
    pos += std::min(static_cast<std::size_t>(written), room());
  }
  if (format) {
    va_list copy;
    va_copy(copy, args);
    written = std::vsnprintf(buf + pos, room() + 1, format, copy);
    va_end(copy);
    if (written > 0) wanted += static_cast<std::size_t>(written);
    // A message that does not fit is left out whole.
    if (written > 0 && static_cast<std::size_t>(written) <= room()) pos += written;
  }
  buf[pos++] = '\n';
  buf[pos] = '\0';
  *whole = wanted;
  return pos;
}

void StampLine(char* buf, const SYSTEMTIME& now) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  std::memcpy(buf, stamp, 25);
  buf[25] = ' ';
}

void DebugText(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_debug_output.load()(text);
}

DebugOutput SetDebugOutput(DebugOutput output) {
  return g_debug_output.exchange(output ? output : &DefaultDebugOutput);
}

int InitRuns() { return g_init_runs.load(); }

void ReleaseChainForTest() {
  CLineQueueTurn turn(g_write_queue);
  g_chain.Release();
  g_refused_why.clear();
}

namespace {
std::optional<CLineQueueTurn> g_test_hold;  // the writer role a test holds
}  // namespace

void HoldWriteLockForTest() { g_test_hold.emplace(g_write_queue); }

void ReleaseWriteLockForTest() { g_test_hold.reset(); }

long WaitingWritersForTest() { return g_write_queue.Waiting(); }

const char* HostExeName() { return g_state.host_exe; }

}  // namespace clog_detail

void clog_init() { InitOnceExecuteOnce(&g_init_once, InitOnce, nullptr, nullptr); }

void clog_release() noexcept {
  g_closed.store(true);
  // At process exit the system may have ended another thread inside clog_write, holding the
  // writer role for good: waiting for it would hang the exit. The handles are then left to the
  // system, which closes them with the process.
  if (!g_write_queue.TryAcquire()) return;
  g_chain.Release();
  g_write_queue.Finish(nullptr);
}

void clog_write(int level, const char* source_file, int line, const char* function,
                const char* format, ...) {
  if (level < 0 || level > 3 || !g_initialised.load(std::memory_order_acquire)) return;
  if (g_state.path[0] == '\0') return;
  if (!source_file) source_file = "";
  if (!function) function = "";
  // After unload no line queues: a writer the system ended may hold the role for good.
  if (g_closed.load()) return;

  // The line is formatted here, in this call's own buffer, while others may be writing; only the
  // timestamp waits for the line's turn. A line longer than the stack buffer gets a buffer of its
  // own size, up to the size of the line buffer, beyond which its message is left out (as it is
  // when that buffer cannot be had).
  char stack_buffer[kStackBufferBytes];
  CLineQueue::Line queued;
  queued.bytes = stack_buffer;
  queued.cap = sizeof stack_buffer;
  const std::size_t cap = g_state.buffer ? kLineBufferBytes : kStackBufferBytes;
  std::unique_ptr<char, decltype(&std::free)> long_line(nullptr, &std::free);
  std::size_t whole = 0;
  va_list args;
  va_start(args, format);
  queued.length = FormatLineAfterStamp(stack_buffer, sizeof stack_buffer, level, g_state.host_exe,
                                       source_file, line, function, format, args, &whole);
  // Cut or left out here, where the line buffer would have held more: formatted anew, as large
  // as the line needs.
  if (whole + 1 > sizeof stack_buffer && cap > sizeof stack_buffer) {
    const std::size_t size = std::min(whole + 1, cap);
    long_line.reset(static_cast<char*>(std::malloc(size)));
    if (long_line) {
      queued.bytes = long_line.get();
      queued.cap = size;
      queued.length = FormatLineAfterStamp(queued.bytes, size, level, g_state.host_exe, source_file,
                                           line, function, format, args, &whole);
    }
  }
  va_end(args);

  if (!g_write_queue.Join(queued)) return;  // another writer wrote it (or dropped it)
  CLineQueue::Line* batch = g_write_queue.TakeBatch(queued);
  WriteBatch(batch);
  g_write_queue.Finish(batch);
}
