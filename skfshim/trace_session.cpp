// Switch, file, lock, clock and counters of the call trace.
#include "trace_session.h"

#include <cstring>

#include "trace_file.h"
#include "trace_switch.h"
#include "trace_text.h"

namespace skf {
namespace trace {

std::atomic<unsigned char> g_mode{MODE_UNDECIDED};

namespace {

constexpr std::size_t kPathRoom = 1024;

INIT_ONCE g_decided = INIT_ONCE_STATIC_INIT;
TraceFile g_file;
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

// The path with every "%p" replaced by the process id; false when that does not fit (a name cut
// short would be another file).
bool ExpandProcessId(const char* path, char* out, std::size_t room) {
  TraceLine line;
  for (const char* p = path; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'p') {
      line.Decimal(GetCurrentProcessId());
      ++p;
    } else {
      line.Char(*p);
    }
  }
  if (line.cut() || line.size() >= room) return false;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\0';
  return true;
}

void SayToDebugger(const TraceLine& line) {
  char text[TraceLine::kCapacity + 1];
  std::memcpy(text, line.data(), line.size());
  text[line.size()] = '\0';
  OutputDebugStringA(text);
}

// A date or time field in `width` digits, with leading zeros.
void Padded(TraceLine& line, unsigned value, unsigned width) {
  char digits[8];
  for (unsigned i = width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  line.Text(digits, width);
}

// The comment lines that begin this process's lines in the file, so that the lines of several
// processes appending to one file (a name without %p) can be told apart: the shim and its version,
// the local date and time the trace began, and the process's id and program.
void WriteHeader() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  TraceLine line;
  line.Text("# tvr6142_q8207_gm " KOVA_SHIM_VERSION " call trace");
  line.End();
  line.Text("# began ");
  // yyyy-mm-dd hh:mm:ss.mmm
  const struct {
    unsigned value, width;
    char after;
  } fields[] = {{now.wYear, 4, '-'},         {now.wMonth, 2, '-'},  {now.wDay, 2, ' '},
                {now.wHour, 2, ':'},         {now.wMinute, 2, ':'}, {now.wSecond, 2, '.'},
                {now.wMilliseconds, 3, '\0'}};
  for (const auto& field : fields) {
    Padded(line, field.value, field.width);
    if (field.after != '\0') line.Char(field.after);
  }
  line.Text(" local time");
  line.End();
  char program[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  if (n >= sizeof program) n = 0;
  // A program's name holds no control bytes; any that came would not end the line all the same.
  for (DWORD i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(program[i]) < 0x20) program[i] = '?';
  }
  line.Text("# process ");
  line.Decimal(GetCurrentProcessId());
  line.Char(' ');
  line.Text(n != 0 ? program : "<unknown program>", n != 0 ? n : 17);
  line.End();
  g_file.Append(line.data(), static_cast<DWORD>(line.size()));
}

const char* SourceName(TraceSource source) {
  switch (source) {
    case TraceSource::kVariable:
      return "KOVA_SKF_TRACE";
    case TraceSource::kUserValue:
      return "HKCU\\Software\\KOVA\\SkfShim TraceFile";
    default:
      return "HKLM\\SOFTWARE\\Policies\\KOVA\\SkfShim TraceFile";
  }
}

BOOL CALLBACK Decide(PINIT_ONCE, PVOID, PVOID*) {
  const DWORD savedError = GetLastError();
  ProcessToken token;
  RegistrySwitches switches;
  SwitchValue variable, user, policy;
  const TraceChoice choice = ChooseTraceFile(token, switches, &variable, &user, &policy);
  if (choice.userSwitchIgnored) {
    TraceLine line;
    line.Text(
        "tvr6142_q8207_gm: this process is elevated or runs as a service account, so "
        "KOVA_SKF_TRACE and HKCU\\Software\\KOVA\\SkfShim TraceFile are ignored; only the "
        "policy HKLM\\SOFTWARE\\Policies\\KOVA\\SkfShim TraceFile switches the trace on");
    line.End();
    SayToDebugger(line);
  }
  unsigned char mode = MODE_OFF;
  if (choice.source != TraceSource::kNone) {
    char path[kPathRoom];
    const bool fits = ExpandProcessId(choice.path, path, sizeof path);
    if (!fits) std::memcpy(path, choice.path, std::strlen(choice.path) + 1);
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_start);
    const char* why = fits ? nullptr : "the name is too long";
    DWORD error = 0;
    if (fits && g_file.Open(path, &why, &error)) {
      WriteHeader();
      mode = MODE_ON;
    } else {
      TraceLine line;
      line.Text("tvr6142_q8207_gm: the trace file ");
      line.Quoted(path, std::strlen(path));
      line.Text(" (from ");
      line.Text(SourceName(choice.source));
      line.Text(") is not used: ");
      line.Text(why);
      if (error != 0) {
        line.Text(" (error ");
        line.Decimal(error);
        line.Char(')');
      }
      line.Text("; the calls are not traced");
      line.End();
      SayToDebugger(line);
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
  AcquireSRWLockExclusive(&g_writeLock);
  g_file.Append(text, length);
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
    g_file.AppendAlways(line.data(), static_cast<DWORD>(line.size()));
  }
  if (processExit) {
    // The process takes the handle with it; nothing is closed while other threads may have
    // been ended anywhere.
    g_file.Abandon();
  } else {
    g_mode.store(MODE_OFF, std::memory_order_release);
    g_file.Close();
  }
  SetLastError(savedError);
}

}  // namespace trace
}  // namespace skf
