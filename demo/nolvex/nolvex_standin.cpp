// Stand-in for the client utility library Nolvex.dll: WS_DoCommand answers a few requests of
// its own (nolvex_answers.h); WS_SyncSocketState and WS_SyncRegisterInfo POST the body to the
// URL they are given (nolvex_http.h) and hand out the answer of an HTTP 200; WS_FreeData gives
// back what they handed out. Each call is logged to Nolvex-standin.log beside this DLL.
//
// Results: 0 success (WS_DoCommand: the answer's "code"); ERROR_INVALID_PARAMETER (87) for a
// null pointer, an empty URL, a body length of 0 or less, or a pointer WS_FreeData never handed
// out; a WinHTTP or system error when no HTTP answer came; 0x80000000 | status for an HTTP answer
// other than 200; 0x8000FFFF when something unexpected was thrown inside.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include "host_interface.h"
#include "nolvex_answers.h"
#include "nolvex_http.h"
#include "stamped_line.h"

namespace {

constexpr int kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr int kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
constexpr int kUnexpected = static_cast<int>(0x8000FFFFu);
constexpr unsigned kHttpStatusFlag = 0x80000000u;

HMODULE g_module = nullptr;
SRWLOCK g_lock = SRWLOCK_INIT;            // guards g_handed_out and the log file
std::set<char*>* g_handed_out = nullptr;  // built on first use, never freed (the DLL may be
                                          // unloaded while the process goes on: nothing leaks
                                          // beyond the pointers still out)

class CExclusive {
 public:
  CExclusive() { AcquireSRWLockExclusive(&g_lock); }
  ~CExclusive() { ReleaseSRWLockExclusive(&g_lock); }
  CExclusive(const CExclusive&) = delete;
  CExclusive& operator=(const CExclusive&) = delete;
};

void Log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Log(const char* format, ...) {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  char* slash = std::strrchr(path, '\\');
  if (!slash) return;
  lstrcpynA(slash + 1, "Nolvex-standin.log", MAX_PATH);

  char line[4096];
  va_list args;
  va_start(args, format);
  const int used = FormatStampedLine(line, sizeof line, format, args);
  va_end(args);
  if (used < 0) return;

  CExclusive hold;
  HANDLE f =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                  /*hTemplateFile=*/nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line, static_cast<DWORD>(used), &written, /*lpOverlapped=*/nullptr);
  CloseHandle(f);
}

// For a log line: at most 200 bytes, control bytes as '.'.
std::string Preview(const char* text, std::size_t length) {
  if (!text) return "(null)";
  std::string out(text, length < 200 ? length : 200);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '.';
  }
  if (length > 200) out += "...";
  return out;
}

// A NUL-terminated copy of text, recorded as handed out; null when memory runs out.
char* HandOut(const std::string& text) {
  auto* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  try {
    CExclusive hold;
    if (!g_handed_out) g_handed_out = new std::set<char*>();
    g_handed_out->insert(copy);
  } catch (...) {
    HeapFree(GetProcessHeap(), 0, copy);
    return nullptr;
  }
  return copy;
}

int Sync(const char* entry, const char* url, const char* body, int body_length, char** response) {
  try {
    if (!response) {
      Log("%s: null response pointer -> %d", entry, kInvalidParameter);
      return kInvalidParameter;
    }
    *response = nullptr;
    if (!url || !*url || !body || body_length <= 0) {
      Log("%s: bad arguments (url=%s body=%s length=%d) -> %d", entry, url ? url : "(null)",
          body ? "given" : "(null)", body_length, kInvalidParameter);
      return kInvalidParameter;
    }
    Log("%s: POST %s body(%d bytes)=%s", entry, url, body_length,
        Preview(body, static_cast<std::size_t>(body_length)).c_str());
    const demo_nolvex::PostResult r =
        demo_nolvex::HttpPostJson(url, body, static_cast<DWORD>(body_length));
    if (r.error) {
      Log("%s: no HTTP answer, error=%lu -> %lu", entry, static_cast<unsigned long>(r.error),
          static_cast<unsigned long>(r.error));
      return static_cast<int>(r.error);
    }
    if (r.status != 200) {
      const unsigned code = kHttpStatusFlag | r.status;
      Log("%s: HTTP %lu, answer(%u bytes)=%s -> 0x%08x", entry,
          static_cast<unsigned long>(r.status), static_cast<unsigned>(r.body.size()),
          Preview(r.body.data(), r.body.size()).c_str(), code);
      return static_cast<int>(code);
    }
    char* copy = HandOut(r.body);
    if (!copy) {
      Log("%s: HTTP 200 but no memory for the answer -> %d", entry, kNoMemory);
      return kNoMemory;
    }
    *response = copy;
    Log("%s: HTTP 200, answer(%u bytes)=%s -> 0", entry, static_cast<unsigned>(r.body.size()),
        Preview(r.body.data(), r.body.size()).c_str());
    return 0;
  } catch (...) {
    Log("%s: unexpected exception -> 0x%08x", entry, static_cast<unsigned>(kUnexpected));
    return kUnexpected;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

int WINAPI WS_DoCommand(int pid, const char* path, const char* request, char** response) {
  try {
    if (!response || !request) {
      Log("WS_DoCommand: null %s -> %d", response ? "request" : "response pointer",
          kInvalidParameter);
      if (response) *response = nullptr;
      return kInvalidParameter;
    }
    *response = nullptr;
    int code = 0;
    const std::string answer = demo_nolvex::AnswerRequest(pid, request, &code);
    char* copy = HandOut(answer);
    if (!copy) {
      Log("WS_DoCommand: no memory for the answer -> %d", kNoMemory);
      return kNoMemory;
    }
    *response = copy;
    Log("WS_DoCommand: pid=%d path=%s request=%s -> %s", pid, path ? path : "(null)",
        Preview(request, std::strlen(request)).c_str(), answer.c_str());
    return code;
  } catch (...) {
    Log("WS_DoCommand: unexpected exception -> 0x%08x", static_cast<unsigned>(kUnexpected));
    return kUnexpected;
  }
}

int WINAPI WS_SyncSocketState(const char* url, const char* body, int body_length, char** response) {
  return Sync("WS_SyncSocketState", url, body, body_length, response);
}

int WINAPI WS_SyncRegisterInfo(const char* url, const char* body, int body_length,
                               char** response) {
  return Sync("WS_SyncRegisterInfo", url, body, body_length, response);
}

int WINAPI WS_FreeData(char* data) {
  if (!data) return 0;
  bool known = false;
  {
    CExclusive hold;
    known = g_handed_out && g_handed_out->erase(data) == 1;
  }
  if (!known) {
    Log("WS_FreeData: %p was not handed out by this library -> %d", static_cast<void*>(data),
        kInvalidParameter);
    return kInvalidParameter;
  }
  HeapFree(GetProcessHeap(), 0, data);
  return 0;
}

}  // extern "C"

// The exports have exactly the types the plug-in calls them through.
static_assert(std::is_same<decltype(&WS_DoCommand), WS_DoCommand_fn>::value, "WS_DoCommand");
static_assert(std::is_same<decltype(&WS_SyncSocketState), WS_SyncSocketState_fn>::value,
              "WS_SyncSocketState");
static_assert(std::is_same<decltype(&WS_SyncRegisterInfo), WS_SyncRegisterInfo_fn>::value,
              "WS_SyncRegisterInfo");
static_assert(std::is_same<decltype(&WS_FreeData), WS_FreeData_fn>::value, "WS_FreeData");
