// Test program entry: GoogleTest plus a watchdog that ends a hung test program fast (under Wine
// a deadlock would otherwise stall the whole run until CTest's timeout).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "stack_guard.h"

namespace {

// Set when the tests are over: the watchdog then returns, so that the process ends with no
// thread of its own still running.
HANDLE g_testsDone = nullptr;

DWORD WINAPI Watchdog(LPVOID param) {
  const DWORD seconds = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(param));
  if (WaitForSingleObject(g_testsDone, seconds * 1000) != WAIT_TIMEOUT) return 0;
  std::fprintf(stderr, "watchdog: test program still running after %lu s, ending it\n",
               static_cast<unsigned long>(seconds));
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

// A crash on any thread fails the test program. Without this, Wine hands the crash to its
// debugger, which sometimes ends the process with exit code 0: CTest would see a pass.
LONG WINAPI FailOnCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p on thread %lu\n",
               info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress,
               GetCurrentThreadId());
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The runner (cmake/wine-run.sh) tells a test that failed from a program that never started by
// this file: it is created before anything else runs.
void MarkStarted() {
  const char* marker = std::getenv("KOVA_TEST_STARTED_MARKER");
  if (!marker || !*marker) return;
  HANDLE file =
      CreateFileA(marker, GENERIC_WRITE, /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// A boundary call that left the stack pointer elsewhere fails the running test.
void FailOnStackFault(const void* function, long delta) {
  ADD_FAILURE() << "stack pointer moved by " << delta << " bytes across the call of "
                << kova_test::DescribeFunction(function)
                << ": caller and callee differ in calling convention or argument count";
}

}  // namespace

int main(int argc, char** argv) {
  MarkStarted();
  testing::InitGoogleTest(&argc, argv);
  SetUnhandledExceptionFilter(FailOnCrash);
  kova_test::SetStackFaultHandler(FailOnStackFault);
  DWORD seconds = 100;
  if (const char* s = std::getenv("KOVA_TEST_WATCHDOG_S"))
    seconds = static_cast<DWORD>(std::atoi(s));
  HANDLE watchdog = nullptr;
  if (seconds > 0) {
    g_testsDone = CreateEventA(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                               /*bInitialState=*/FALSE, /*lpName=*/nullptr);
    watchdog = CreateThread(/*lpThreadAttributes=*/nullptr, 0, Watchdog,
                            reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(seconds)), 0, nullptr);
  }
  const int result = RUN_ALL_TESTS();
  if (watchdog) {
    SetEvent(g_testsDone);
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return result;
}
