// The handle names' tables inside the test program: names stay with their values while other
// names are retired around them (the table moves entries back instead of leaving tombstones),
// a retired value gets a new number, and a family that holds its most live names leaves new
// values unnamed until one is retired.
#include "trace_handles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>

namespace {

using skf::trace::HandleName;

const void* Value(std::uintptr_t n) { return reinterpret_cast<const void*>(n); }

// Many values, half of them retired in an order that leaves holes inside probe runs: every value
// still named keeps its number, every retired one comes back new, and no number is given twice.
TEST(ShimTraceHandles, RetiringANameKeepsEveryOtherNameAndAReusedValueGetsANewOne) {
  const auto family = skf::trace::FAMILY_CON;
  std::map<std::uintptr_t, ULONG> named;
  // Values 16 bytes apart, as heap blocks are, and a run of neighbours one apart.
  for (std::uintptr_t i = 1; i <= 1500; ++i) {
    const std::uintptr_t value = i <= 1000 ? 0x7000000 + 16 * i : 0x9000000 + i;
    const HandleName name = skf::trace::NameHandle(family, Value(value));
    ASSERT_TRUE(name.first) << value;
    ASSERT_NE(0u, name.number) << value;
    named[value] = name.number;
  }
  ULONG highest = 0;
  for (const auto& [value, number] : named) highest = number > highest ? number : highest;
  int turn = 0;
  for (auto it = named.begin(); it != named.end();) {
    if (++turn % 2 == 0 || turn % 7 == 0) {
      skf::trace::RetireHandleName(family, Value(it->first));
      it = named.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [value, number] : named) {
    const HandleName name = skf::trace::NameHandle(family, Value(value));
    EXPECT_FALSE(name.first) << value;
    EXPECT_EQ(number, name.number) << value;
  }
  // A retired value met again: a new number, beyond every number given so far.
  const HandleName again = skf::trace::NameHandle(family, Value(0x7000000 + 16 * 2));
  EXPECT_TRUE(again.first);
  EXPECT_GT(again.number, highest);
  // Retiring a value without a name, or null, changes nothing.
  skf::trace::RetireHandleName(family, Value(0x12345678));
  skf::trace::RetireHandleName(family, nullptr);
  for (const auto& [value, number] : named) {
    EXPECT_EQ(number, skf::trace::NameHandle(family, Value(value)).number) << value;
  }
}

// A family with as many live names as it can hold (three quarters of its 4096 slots) names no
// new value, without walking a full table; one retired name makes room for one more.
TEST(ShimTraceHandles, AFullFamilyLeavesNewValuesUnnamedUntilANameIsRetired) {
  const auto family = skf::trace::FAMILY_KEY;
  std::uintptr_t value = 0x40000000;
  ULONG numbered = 0;
  for (;; value += 16) {
    const HandleName name = skf::trace::NameHandle(family, Value(value));
    if (name.number == 0) {
      EXPECT_TRUE(name.first) << "an unnamed value shows its raw value every time";
      break;
    }
    ASSERT_LT(++numbered, 4096u);
  }
  EXPECT_EQ(3072u, numbered);
  EXPECT_EQ(0u, skf::trace::NameHandle(family, Value(value + 16)).number);
  skf::trace::RetireHandleName(family, Value(0x40000000));
  EXPECT_EQ(3073u, skf::trace::NameHandle(family, Value(value)).number);
  EXPECT_EQ(0u, skf::trace::NameHandle(family, Value(value + 16)).number);
  EXPECT_EQ(0u, skf::trace::NameHandle(family, nullptr).number);
}

}  // namespace
