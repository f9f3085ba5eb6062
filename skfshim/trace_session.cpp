// Switch, file, lock, clock and counters of the call trace.
#include "trace_session.h"

#include <cstring>

#include "trace_text.h"

namespace skf {
namespace trace {

std::atomic<unsigned char> g_mode{MODE_UNDECIDED};

namespace {

constexpr char kVariable[] = "KOVA_SKF_TRACE";
constexpr char kKey[] = "Software\\KOVA\\SkfShim";
constexpr char kValue[] = "TraceFile";
constexpr std::size_t kPathRoom = 1024;

INIT_ONCE g_decided = INIT_ONCE_STATIC_INIT;
HANDLE g_file = INVALID_HANDLE_VALUE;
SRWLOCK g_writeLock = SRWLOCK_INIT;
LARGE_INTEGER g_start;
LARGE_INTEGER g_frequency;

struct Counters {
  std::atomic<ULONG64> calls;
  std::atomic<ULONG64> failed;
  std::atomic<ULONG64> totalUs;
  std::atomic<ULONG64> maxUs;
};
Counters g_counters[ENTRY_COUNT];

// The switch: the variable when it is set (empty: off), else the user's registry value. False
// when neither names a file, or the name does not fit.
bool ReadSwitch(char* path, DWORD room) {
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableA(kVariable, path, room);
  if (n >= room) return false;
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    DWORD bytes = room;
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_SZ, nullptr, path, &bytes) !=
        ERROR_SUCCESS) {
      return false;
    }
  }
  return path[0] != '\0';
}

// The path with every "%p" replaced by the process id.
void ExpandProcessId(const char* path, char* out, std::size_t room) {
  TraceLine line;
  for (const char* p = path; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'p') {
      line.Decimal(GetCurrentProcessId());
      ++p;
    } else {
      line.Char(*p);
    }
  }
  const std::size_t n = line.size() < room - 1 ? line.size() : room - 1;
  std::memcpy(out, line.data(), n);
  out[n] = '\0';
}

BOOL CALLBACK Decide(PINIT_ONCE, PVOID, PVOID*) {
  const DWORD savedError = GetLastError();
  char given[kPathRoom];
  char path[kPathRoom];
  unsigned char mode = MODE_OFF;
  if (ReadSwitch(given, sizeof given)) {
    ExpandProcessId(given, path, sizeof path);
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_start);
    g_file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_file != INVALID_HANDLE_VALUE) {
      mode = MODE_ON;
    } else {
      const DWORD error = GetLastError();
      TraceLine line;
      line.Text("tvr6142_q8207_gm: cannot open the trace file ");
      line.Quoted(path, std::strlen(path));
      line.Text(" (error ");
      line.Decimal(error);
      line.Text("); the calls are not traced");
      line.End();
      char text[TraceLine::kCapacity + 1];
      std::memcpy(text, line.data(), line.size());
      text[line.size()] = '\0';
      OutputDebugStringA(text);
    }
  }
  g_mode.store(mode, std::memory_order_release);
  SetLastError(savedError);
  return TRUE;
}

}  // namespace

bool Active() noexcept {
  unsigned char mode = g_mode.load(std::memory_order_acquire);
  if (mode == MODE_UNDECIDED) {
    InitOnceExecuteOnce(&g_decided, Decide, nullptr, nullptr);
    mode = g_mode.load(std::memory_order_acquire);
  }
  return mode == MODE_ON;
}

ULONG64 Now() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const ULONG64 ticks = static_cast<ULONG64>(now.QuadPart - g_start.QuadPart);
  const ULONG64 frequency = static_cast<ULONG64>(g_frequency.QuadPart);
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

void WriteLine(const char* text, DWORD length) noexcept {
  DWORD written = 0;
  AcquireSRWLockExclusive(&g_writeLock);
  WriteFile(g_file, text, length, &written, nullptr);
  ReleaseSRWLockExclusive(&g_writeLock);
}

void CountCall(EntryIndex entry, ULONG result, ULONG64 microseconds) noexcept {
  Counters& c = g_counters[entry];
  c.calls.fetch_add(1, std::memory_order_relaxed);
  if (result != 0) c.failed.fetch_add(1, std::memory_order_relaxed);
  c.totalUs.fetch_add(microseconds, std::memory_order_relaxed);
  ULONG64 max = c.maxUs.load(std::memory_order_relaxed);
  while (microseconds > max &&
         !c.maxUs.compare_exchange_weak(max, microseconds, std::memory_order_relaxed)) {
  }
}

void Finish(bool processExit) noexcept {
  if (g_mode.load(std::memory_order_acquire) != MODE_ON) return;
  // Once per load of the shim, however often the detach notice comes.
  static std::atomic<bool> finished{false};
  if (finished.exchange(true)) return;
  const DWORD savedError = GetLastError();
  for (unsigned i = 0; i < ENTRY_COUNT; ++i) {
    const Counters& c = g_counters[i];
    const ULONG64 calls = c.calls.load(std::memory_order_relaxed);
    if (calls == 0) continue;
    const ULONG64 total = c.totalUs.load(std::memory_order_relaxed);
    TraceLine line;
    line.Text("summary ");
    line.Text(kEntryNames[i]);
    line.Text(" calls=");
    line.Decimal(calls);
    line.Text(" failed=");
    line.Decimal(c.failed.load(std::memory_order_relaxed));
    line.Text(" total=");
    line.Decimal(total);
    line.Text("us mean=");
    line.Decimal(total / calls);
    line.Text("us max=");
    line.Decimal(c.maxUs.load(std::memory_order_relaxed));
    line.Text("us");
    line.End();
    DWORD written = 0;
    WriteFile(g_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  if (!processExit) {
    g_mode.store(MODE_OFF, std::memory_order_release);
    CloseHandle(g_file);
    g_file = INVALID_HANDLE_VALUE;
  }
  SetLastError(savedError);
}

}  // namespace trace
}  // namespace skf
