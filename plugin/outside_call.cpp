// Structured exception frame around calls into outside code (see outside_call.h).
#include "outside_call.h"

#include <windows.h>

#include <stdexcept>

#if defined(__i386__)

namespace {

// Exception code of a C++ exception thrown by code of the platform's compiler.
constexpr DWORD kCxxExceptionCode = 0xE06D7363;

// An x86 exception registration record (next, handler), followed by the resume point.
struct GuardFrame {
  GuardFrame* next;
  void* handler;
  void* resume[5];  // __builtin_setjmp buffer
};

extern "C" EXCEPTION_DISPOSITION __cdecl StopOutsideException(EXCEPTION_RECORD* record, void* frame,
                                                              CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  if (record->ExceptionCode != kCxxExceptionCode) return ExceptionContinueSearch;
  // Unwind the outside code's frames (their cleanups run), leaving this frame on top, then
  // resume after the call.
  RtlUnwind(frame, /*TargetIp=*/nullptr, record, /*ReturnValue=*/nullptr);
  __builtin_longjmp(static_cast<GuardFrame*>(frame)->resume, 1);
}

}  // namespace

bool CallStoppingOutsideExceptions(void (*fn)(void*), void* context) noexcept {
  GuardFrame frame;
  frame.next = reinterpret_cast<GuardFrame*>(__readfsdword(0));
  frame.handler = reinterpret_cast<void*>(&StopOutsideException);
  if (__builtin_setjmp(frame.resume)) {
    __writefsdword(0, reinterpret_cast<DWORD>(frame.next));
    return false;
  }
  __writefsdword(0, reinterpret_cast<DWORD>(&frame));
  fn(context);
  __writefsdword(0, reinterpret_cast<DWORD>(frame.next));
  return true;
}

#else

bool CallStoppingOutsideExceptions(void (*fn)(void*), void* context) noexcept {
  try {
    fn(context);
    return true;
  } catch (...) {
    return false;
  }
}

#endif

void ThrowOutsideException() {
  throw std::runtime_error("the client utility library raised an exception");
}
