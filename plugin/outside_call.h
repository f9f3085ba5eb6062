// Calls into outside code (the client utility library) so that a C++ exception it throws stops
// at the call instead of ending the host process.
//
// On x86-64 every C++ exception is a structured exception that the caller's catch-all sees. On
// x86 this DLL's handlers (DWARF tables of its own, statically linked runtime) never see an
// exception thrown by another module: a library built with the platform's compiler raises it as
// a structured exception (code 0xE06D7363), which would pass every frame of the plug-in and end
// the process. Here a structured exception frame around the call stops exactly those.
#pragma once

// Runs fn(context). Returns false when a C++ exception of outside code was stopped; the frames
// of the outside code have then been unwound, and fn did not return normally.
bool CallStoppingOutsideExceptions(void (*fn)(void* context), void* context) noexcept;

// Throws std::runtime_error: an outside exception, stopped, goes on as one of this module.
[[noreturn]] void ThrowOutsideException();

// As above for a callable: runs call() and throws std::runtime_error in this module when the
// outside code threw, so that the caller's own catch-all handles it as any other exception.
template <typename Call>
void CallOutside(Call&& call) {
  auto thunk = [](void* c) { (*static_cast<Call*>(c))(); };
  if (!CallStoppingOutsideExceptions(thunk, &call)) ThrowOutsideException();
}
