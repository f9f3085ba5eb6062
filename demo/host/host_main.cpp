// Stand-in for the host service "KOVAWsCoreSvr": a real Windows service (or, with --console, a
// console program) that loads the plug-in kova_websocket.dll as the host boundary prescribes,
// serves WebSocket clients on 127.0.0.1 and hands their messages to the plug-in, and calls the
// plug-in's two timer exports on a fixed period. Arguments: see host_options.h.
//
// A hung host on request: started with --hang-file PATH, the host hangs for good as soon as a
// file appears at PATH (`touch PATH` from a shell script, also while it runs as a service): it
// accepts nothing, answers nothing and ignores stop, until its process is ended (ws_server.h).
//
// Exit codes (the service's service-specific exit code): 0 stopped normally, 1 bad arguments,
// 2 the plug-in could not be loaded, 3 listening failed, 4 the log could not be opened,
// 5 not started by the service manager (and no --console).
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "host_log.h"
#include "host_options.h"
#include "plugin_loader.h"
#include "ws_server.h"

namespace {

constexpr char kServiceName[] = "KOVAWsCoreSvr";
constexpr DWORD kExitBadArguments = 1;
constexpr DWORD kExitPlugin = 2;
constexpr DWORD kExitListen = 3;
constexpr DWORD kExitLog = 4;
constexpr DWORD kExitNotAService = 5;

// How long a start may retry a port that is still held, and how long a stop waits for the
// connection threads and the timer thread.
constexpr DWORD kListenRetryMs = 15000;
constexpr DWORD kConnectionWaitMs = 5000;
constexpr DWORD kTimerWaitMs = 20000;

demo_host::HostOptions g_options;  // from the command line; the service's start arguments on top
HANDLE g_stop = nullptr;           // manual-reset: set by STOP, SHUTDOWN or Ctrl+C
// The server while RunHost serves: a hung one makes the control handler ignore STOP.
std::atomic<demo_host::WsServer*> g_server{nullptr};

// --- Service status -------------------------------------------------------------------------

SERVICE_STATUS_HANDLE g_status_handle = nullptr;  // null outside the service manager
SERVICE_STATUS g_status = {};
CRITICAL_SECTION g_status_lock;

void ReportStatus(DWORD state, DWORD exit_code = 0, DWORD wait_hint = 0) {
  if (!g_status_handle) return;
  EnterCriticalSection(&g_status_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  if (g_status.dwCurrentState == state &&
      (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)) {
    ++g_status.dwCheckPoint;
  } else {
    g_status.dwCheckPoint =
        (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? 1 : 0;
  }
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWaitHint = wait_hint;
  g_status.dwWin32ExitCode = exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  g_status.dwServiceSpecificExitCode = exit_code;
  SetServiceStatus(g_status_handle, &g_status);
  LeaveCriticalSection(&g_status_lock);
}

void StartProgress() { ReportStatus(SERVICE_START_PENDING, 0, 3000); }

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      const demo_host::WsServer* server = g_server.load();
      if (server && server->hung()) {
        demo_host::HostLog("service control %s ignored: the host hangs",
                           control == SERVICE_CONTROL_STOP ? "STOP" : "SHUTDOWN");
        return NO_ERROR;
      }
      demo_host::HostLog("service control %s received",
                         control == SERVICE_CONTROL_STOP ? "STOP" : "SHUTDOWN");
      ReportStatus(SERVICE_STOP_PENDING, 0, kConnectionWaitMs + kTimerWaitMs);
      SetEvent(g_stop);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      EnterCriticalSection(&g_status_lock);
      SetServiceStatus(g_status_handle, &g_status);
      LeaveCriticalSection(&g_status_lock);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

BOOL WINAPI ConsoleHandler(DWORD event) {
  demo_host::HostLog("console control event %lu: stopping", static_cast<unsigned long>(event));
  SetEvent(g_stop);
  return TRUE;
}

// --- Timer thread ---------------------------------------------------------------------------

struct TimerArgs {
  demo_host::PluginLoader* plugin;
  DWORD period_ms;
};

DWORD WINAPI TimerThread(LPVOID param) {
  const auto* args = static_cast<TimerArgs*>(param);
  while (WaitForSingleObject(g_stop, args->period_ms) == WAIT_TIMEOUT) {
    try {
      args->plugin->CallTimers();
    } catch (...) {
      demo_host::HostLog("exception around a timer export");
    }
  }
  return 0;
}

// --- The host -------------------------------------------------------------------------------

std::string ExeDir() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n < sizeof path ? n : 0);
  const std::size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

// Runs the host until g_stop is set; returns the exit code.
DWORD RunHost(demo_host::HostOptions options, const char* mode) {
  if (options.plugin.empty()) options.plugin = ExeDir() + "kova_websocket.dll";
  if (options.log.empty()) options.log = ExeDir() + "KOVAWsCoreSvr-host.log";
  DWORD error = 0;
  if (!demo_host::HostLogOpen(options.log, options.console, &error)) {
    std::fprintf(stderr, "KOVAWsCoreSvr: cannot open the log %s, error=%lu\n", options.log.c_str(),
                 static_cast<unsigned long>(error));
    return kExitLog;
  }
  demo_host::HostLog(
      "KOVAWsCoreSvr stand-in starting (%s, pid %lu): port=%u timer-ms=%u "
      "max-message=%u plugin=%s",
      mode, static_cast<unsigned long>(GetCurrentProcessId()), options.port, options.timer_ms,
      static_cast<unsigned>(options.max_message), options.plugin.c_str());
  StartProgress();

  demo_host::PluginLoader plugin;
  if (!plugin.Load(options.plugin)) {
    demo_host::HostLog("stopping: the plug-in could not be loaded (exit code %lu)",
                       static_cast<unsigned long>(kExitPlugin));
    return kExitPlugin;
  }
  // A connection thread that does not end in time keeps what it uses (see ws_server.h); the
  // plug-in stays loaded for it.
  demo_host::WsServer ws(plugin.table(), options.max_message);
  if (!options.hang_file.empty()) {
    ws.SetHangFile(options.hang_file);
    demo_host::HostLog("hangs for good once %s exists", options.hang_file.c_str());
  }
  int socket_error = 0;
  if (!ws.Listen(options.port, kListenRetryMs, &StartProgress, &socket_error)) {
    demo_host::HostLog("listening on 127.0.0.1:%u failed, error=%d; stopping (exit code %lu)",
                       options.port, socket_error, static_cast<unsigned long>(kExitListen));
    plugin.Destroy(/*release_library=*/true);
    return kExitListen;
  }
  demo_host::HostLog("listening on 127.0.0.1:%u", options.port);
  g_server = &ws;
  ReportStatus(SERVICE_RUNNING);

  TimerArgs timer_args = {&plugin, options.timer_ms};
  HANDLE timer = nullptr;
  if (options.timer_ms > 0) {
    timer = CreateThread(/*lpThreadAttributes=*/nullptr, 0, TimerThread, &timer_args, 0, nullptr);
    if (!timer) {
      demo_host::HostLog("timer thread not started, error=%lu; timer exports not called",
                         static_cast<unsigned long>(GetLastError()));
    }
  } else {
    demo_host::HostLog("timer exports not called (--timer-ms 0)");
  }

  const bool connections_ended = ws.Run(g_stop, kConnectionWaitMs);
  g_server = nullptr;
  ReportStatus(SERVICE_STOP_PENDING, 0, kTimerWaitMs);
  bool timer_ended = true;
  if (timer) {
    timer_ended = WaitForSingleObject(timer, kTimerWaitMs) == WAIT_OBJECT_0;
    if (!timer_ended) demo_host::HostLog("the timer thread is still inside a timer export");
    CloseHandle(timer);
  }
  plugin.Destroy(/*release_library=*/connections_ended && timer_ended);
  demo_host::HostLog("stopped");
  return 0;
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerExA(kServiceName, ControlHandler, nullptr);
  if (!g_status_handle) return;
  ReportStatus(SERVICE_START_PENDING, 0, 3000);
  // Start arguments (argv[0] is the service name) apply on top of the registered command line.
  demo_host::HostOptions options = g_options;
  std::string error;
  DWORD code = 0;
  if (argc > 1 &&
      !demo_host::ParseHostArguments(static_cast<int>(argc - 1), argv + 1, &options, &error)) {
    DWORD log_error = 0;
    if (demo_host::HostLogOpen(
            options.log.empty() ? ExeDir() + "KOVAWsCoreSvr-host.log" : options.log, false,
            &log_error)) {
      demo_host::HostLog("bad start arguments: %s (exit code %lu)", error.c_str(),
                         static_cast<unsigned long>(kExitBadArguments));
    }
    code = kExitBadArguments;
  } else {
    options.console = false;
    code = RunHost(options, "service");
  }
  demo_host::HostLogClose();
  ReportStatus(SERVICE_STOPPED, code);
}

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&g_status_lock);
  g_stop = CreateEventA(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                        /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  std::string error;
  if (!demo_host::ParseHostArguments(argc - 1, argv + 1, &g_options, &error)) {
    std::fprintf(stderr, "KOVAWsCoreSvr: %s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: KOVAWsCoreSvr.exe [--console] [--port N] [--timer-ms N] "
                 "[--plugin PATH] [--log PATH] [--max-message BYTES] [--hang-file PATH]\n");
    return static_cast<int>(kExitBadArguments);
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fprintf(stderr, "KOVAWsCoreSvr: WSAStartup failed\n");
    return static_cast<int>(kExitListen);
  }
  if (g_options.console) {
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
    return static_cast<int>(RunHost(g_options, "console"));
  }
  char name[sizeof kServiceName];
  lstrcpynA(name, kServiceName, sizeof name);
  const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    const DWORD e = GetLastError();
    std::fprintf(stderr,
                 "KOVAWsCoreSvr: not started by the service manager (error=%lu); "
                 "run it with --console outside the manager\n",
                 static_cast<unsigned long>(e));
    return static_cast<int>(kExitNotAService);
  }
  return 0;
}
