// Owners of the plug-in's short-lived Windows resources: a kernel handle closed with CloseHandle,
// and a block from LocalAlloc (as the security functions hand out) freed with LocalFree.
#pragma once

#include <windows.h>

#include <memory>

namespace kova_plugin {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// CreateFileA's INVALID_HANDLE_VALUE is not null: a caller tests for it and releases it.
using HandlePtr = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

}  // namespace kova_plugin
