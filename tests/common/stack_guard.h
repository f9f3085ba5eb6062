// Calls across a stdcall boundary with a check of the stack pointer. On x86 a callee with another
// calling convention or another argument count than its caller assumes leaves the stack pointer
// somewhere else after the call and corrupts the caller's frame; the guard calls through a small
// assembly thunk that measures exactly that, restores the stack, and reports the difference.
// On x86-64 there is one calling convention and the call is made directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace kova_test {

// Receives every unbalanced call: the function called and how far the stack pointer ended up
// from where it was before the arguments were pushed (bytes; negative: arguments left behind).
// The test main installs one that fails the running test; without one the fault is printed and
// the process ends with exit code 5.
using StackFaultHandler = void (*)(const void* function, long delta);
StackFaultHandler SetStackFaultHandler(StackFaultHandler handler);
void ReportStackFault(const void* function, long delta);
// "module!0xADDRESS" for a function address, for messages.
std::string DescribeFunction(const void* function);

#if defined(__i386__)
// Pushes count words (words[0] last, so it is the first argument), calls function, and returns
// EAX; *delta is the stack pointer after the call minus the one before the pushes.
extern "C" std::uintptr_t kova_call_words(const void* function, const std::uintptr_t* words,
                                          unsigned count, long* delta);

template <typename P, typename A>
std::uintptr_t ToWord(A&& arg) {
  static_assert(sizeof(P) <= sizeof(std::uintptr_t), "one argument, one stack word");
  const P value = static_cast<P>(std::forward<A>(arg));
  if constexpr (std::is_pointer_v<P>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else {
    return static_cast<std::uintptr_t>(value);
  }
}
#endif

// Calls fn with args converted to its parameter types and checks the stack pointer around it.
template <typename R, typename... P, typename... A>
R StackChecked(R(WINAPI* fn)(P...), A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "one argument for each parameter");
#if defined(__i386__)
  const std::uintptr_t words[sizeof...(P) + 1] = {ToWord<P>(std::forward<A>(args))..., 0};
  long delta = 0;
  const std::uintptr_t value =
      kova_call_words(reinterpret_cast<const void*>(fn), words, sizeof...(P), &delta);
  if (delta != 0) ReportStackFault(reinterpret_cast<const void*>(fn), delta);
  if constexpr (std::is_void_v<R>) {
    (void)value;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(value);
  } else {
    return static_cast<R>(value);
  }
#else
  return fn(static_cast<P>(std::forward<A>(args))...);
#endif
}

}  // namespace kova_test
