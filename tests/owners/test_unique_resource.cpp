#include <gtest/gtest.h>

#include <vector>

#include "unique_resource.h"

namespace {

// Records every value it is asked to close; -1 means "nothing held".
struct RecordingCloser {
  std::vector<int>* closed = nullptr;
  static int Invalid() { return -1; }
  void Close(int value) const { closed->push_back(value); }
};
using Owner = kova::UniqueResource<int, RecordingCloser>;

TEST(UniqueResource, EachValueIsClosedExactlyOnceAndNothingNeverIs) {
  std::vector<int> closed;
  {
    Owner none(-1, RecordingCloser{&closed});
    EXPECT_FALSE(none);
    Owner a(1, RecordingCloser{&closed});
    EXPECT_TRUE(a);
    a.reset(2);  // 1 closed now
    EXPECT_EQ(std::vector<int>{1}, closed);
    Owner b(std::move(a));  // a holds nothing now; b holds 2
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(2, b.get());
    Owner c(3, RecordingCloser{&closed});
    c = std::move(b);  // 3 closed, c holds 2
    EXPECT_EQ((std::vector<int>{1, 3}), closed);
    *c.put() = 4;  // 2 closed before the new value arrives
    EXPECT_EQ((std::vector<int>{1, 3, 2}), closed);
    Owner d(5, RecordingCloser{&closed});
    EXPECT_EQ(5, d.release());  // given up: never closed
    EXPECT_FALSE(d);
  }
  EXPECT_EQ((std::vector<int>{1, 3, 2, 4}), closed);
}

TEST(UniqueResource, KernelHandlesAreClosedWhenTheOwnerEnds) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, raw);
  DWORD flags = 0;
  {
    kova::UniqueHandle owner(raw);
    ASSERT_TRUE(GetHandleInformation(raw, &flags));
  }
  SetLastError(0);
  EXPECT_FALSE(GetHandleInformation(raw, &flags));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  // A failed CreateFile leaves INVALID_HANDLE_VALUE, which a file owner holds as "nothing".
  kova::UniqueFile missing(CreateFileA("Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(kova::UniqueHandle().get() == nullptr);
  EXPECT_TRUE(kova::UniqueFind().get() == INVALID_HANDLE_VALUE);
}

// A reservation of address space goes back whole when its owner ends; one given up stays.
TEST(UniqueResource, ReservedAddressSpaceIsGivenBackWhenTheOwnerEnds) {
  const auto state = [](void* at) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(at, &info, sizeof info) == sizeof info ? info.State : 0;
  };
  void* reserved = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, reserved);
  {
    kova::UniqueAddressSpace owner(reserved);
    EXPECT_EQ(static_cast<DWORD>(MEM_RESERVE), state(reserved));
  }
  EXPECT_EQ(static_cast<DWORD>(MEM_FREE), state(reserved));

  void* kept = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, kept);
  {
    kova::UniqueAddressSpace owner(kept);
    EXPECT_EQ(kept, owner.release());
  }
  EXPECT_EQ(static_cast<DWORD>(MEM_RESERVE), state(kept));
  VirtualFree(kept, 0, MEM_RELEASE);
  EXPECT_FALSE(kova::UniqueAddressSpace());
}

}  // namespace
