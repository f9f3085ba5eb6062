// The stack-pointer check around boundary calls (see stack_guard.h).
#include "stack_guard.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__i386__)
// cdecl: kova_call_words(function, words, count, delta). The callee-saved registers and the frame
// pointer are kept in this frame, so a callee that leaves the stack anywhere cannot lose them.
asm(R"(
  .text
  .globl _kova_call_words
_kova_call_words:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl %esp, %ecx
  leal -12(%ebp), %esp
  subl %esp, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");
#endif

namespace kova_test {

namespace {
std::atomic<StackFaultHandler> g_handler{nullptr};
}  // namespace

StackFaultHandler SetStackFaultHandler(StackFaultHandler handler) {
  return g_handler.exchange(handler);
}

std::string DescribeFunction(const void* function) {
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(function), &module)) {
    GetModuleFileNameA(module, name, sizeof name);
  }
  const char* base = std::strrchr(name, '\\');
  char text[MAX_PATH + 32];
  std::snprintf(text, sizeof text, "%s!%p", base ? base + 1 : name, function);
  return text;
}

void ReportStackFault(const void* function, long delta) {
  if (StackFaultHandler handler = g_handler.load()) {
    handler(function, delta);
    return;
  }
  std::fprintf(
      stderr,
      "stack pointer moved by %ld bytes across the call of %s: caller and callee differ in "
      "calling convention or argument count\n",
      delta, DescribeFunction(function).c_str());
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 5);
}

}  // namespace kova_test
