// One owner for every kind of Windows resource the components hold: a value, the value that means
// "nothing held", and the call that releases it. Each kind is a one-line alias below; an owner
// whose release goes through an object (a seam a test scripts) carries that object in its closer.
#pragma once

#include <windows.h>

#include <utility>

namespace kova {

// Owns one value of type T. Closer provides `static T Invalid()` and `void Close(T) const`; the
// owner never closes the invalid value, so a failed open needs no special handling by the caller.
template <typename T, typename Closer>
class UniqueResource {
 public:
  // constexpr where the closer's "nothing" is a constant, so that a global owner is ready before
  // any code of its module runs.
  constexpr UniqueResource() noexcept : value_(Closer::Invalid()) {}
  constexpr explicit UniqueResource(T value, Closer closer = Closer()) noexcept
      : value_(value), closer_(std::move(closer)) {}
  ~UniqueResource() { reset(); }

  UniqueResource(UniqueResource&& other) noexcept
      : value_(other.release()), closer_(other.closer_) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset(other.release());
      closer_ = other.closer_;
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  T get() const noexcept { return value_; }
  bool valid() const noexcept { return value_ != Closer::Invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Releases the value held so far (if any) and takes `value`.
  void reset(T value = Closer::Invalid()) noexcept {
    const T old = value_;
    value_ = value;
    if (old != Closer::Invalid()) closer_.Close(old);
  }
  // Gives the value up without releasing it.
  T release() noexcept {
    const T value = value_;
    value_ = Closer::Invalid();
    return value;
  }
  // For a call that hands a new value out through a pointer: releases the current one first.
  T* put() noexcept {
    reset();
    return &value_;
  }

 private:
  T value_;
  Closer closer_;
};

// A closer for kinds whose release needs nothing but the value.
template <typename T, T (*InvalidValue)(), void (*CloseValue)(T)>
struct FunctionCloser {
  static constexpr T Invalid() { return InvalidValue(); }
  void Close(T value) const { CloseValue(value); }
};

// A closer for values released through an object, such as a seam a test scripts: the owner is
// made with the object (`Owner handle(nullptr, api)`) and closes through api.Close(value).
template <typename Api, typename T>
class SeamCloser {
 public:
  SeamCloser(Api& api) : api_(&api) {}  // implicit, so that an owner is made from (value, api)
  static T Invalid() { return nullptr; }
  void Close(T value) const { api_->Close(value); }

 private:
  Api* api_;
};

namespace resource_detail {
constexpr HANDLE NullHandle() { return nullptr; }
inline HANDLE InvalidHandle() { return INVALID_HANDLE_VALUE; }
constexpr void* NullBlock() { return nullptr; }
constexpr HMODULE NullModule() { return nullptr; }
constexpr SC_HANDLE NullServiceHandle() { return nullptr; }
inline void CloseKernelHandle(HANDLE h) { CloseHandle(h); }
inline void CloseFind(HANDLE h) { FindClose(h); }
inline void UnloadModule(HMODULE m) { FreeLibrary(m); }
inline void FreeLocal(void* p) { LocalFree(p); }
inline void FreeProcessHeap(void* p) { HeapFree(GetProcessHeap(), 0, p); }
inline void CloseService(SC_HANDLE h) { CloseServiceHandle(h); }
inline void ReleaseAddressSpace(void* p) { VirtualFree(p, 0, MEM_RELEASE); }
}  // namespace resource_detail

// A kernel handle whose "none" is null (events, mutexes, threads, processes, tokens).
using UniqueHandle = UniqueResource<HANDLE, FunctionCloser<HANDLE, resource_detail::NullHandle,
                                                           resource_detail::CloseKernelHandle>>;
// A file or pipe from CreateFile, whose "none" is INVALID_HANDLE_VALUE.
using UniqueFile = UniqueResource<HANDLE, FunctionCloser<HANDLE, resource_detail::InvalidHandle,
                                                         resource_detail::CloseKernelHandle>>;
// A search from FindFirstFile.
using UniqueFind = UniqueResource<
    HANDLE, FunctionCloser<HANDLE, resource_detail::InvalidHandle, resource_detail::CloseFind>>;
// A module from LoadLibrary.
using UniqueModule = UniqueResource<
    HMODULE, FunctionCloser<HMODULE, resource_detail::NullModule, resource_detail::UnloadModule>>;
// A block from LocalAlloc, as the security and formatting functions hand out.
using UniqueLocal =
    UniqueResource<void*,
                   FunctionCloser<void*, resource_detail::NullBlock, resource_detail::FreeLocal>>;
// A block of the process heap.
using UniqueProcessHeapBlock = UniqueResource<
    void*, FunctionCloser<void*, resource_detail::NullBlock, resource_detail::FreeProcessHeap>>;
// Address space reserved (or committed) with VirtualAlloc, given back whole.
using UniqueAddressSpace = UniqueResource<
    void*, FunctionCloser<void*, resource_detail::NullBlock, resource_detail::ReleaseAddressSpace>>;
// A service control manager or service handle closed with CloseServiceHandle.
using UniqueServiceHandle =
    UniqueResource<SC_HANDLE, FunctionCloser<SC_HANDLE, resource_detail::NullServiceHandle,
                                             resource_detail::CloseService>>;

}  // namespace kova
