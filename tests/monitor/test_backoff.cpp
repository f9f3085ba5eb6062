// The back-off function: the first action of a run waits nothing, then the wait doubles from
// the first wait to the cap, for any first wait and cap and for counts far past the cap.
#include <gtest/gtest.h>

#include "backoff.h"

namespace {

using kova_monitor::Backoff;
using kova_monitor::BackoffWait;

TEST(Backoff, DoublesFromTheFirstWaitUpToTheCap) {
  const struct {
    Backoff backoff;
    DWORD in_a_row;
    DWORD wait_ms;
  } cases[] = {
      {kova_monitor::kHangBackoff, 0, 0},         {kova_monitor::kHangBackoff, 1, 0},
      {kova_monitor::kHangBackoff, 2, 10000},     {kova_monitor::kHangBackoff, 3, 20000},
      {kova_monitor::kHangBackoff, 4, 40000},     {kova_monitor::kHangBackoff, 5, 80000},
      {kova_monitor::kHangBackoff, 6, 160000},    {kova_monitor::kHangBackoff, 7, 300000},
      {kova_monitor::kHangBackoff, 8, 300000},    {kova_monitor::kHangBackoff, 0xFFFFFFFFu, 300000},
      // Another first wait and cap: the cap is not a power-of-two multiple of the first.
      {{1000, 1500}, 2, 1000},                    {{1000, 1500}, 3, 1500},
      {{1000, 1500}, 40, 1500},
      // A cap near the top of the type does not overflow on the way.
      {{0x80000000u, 0xFFFFFFFFu}, 3, 0xFFFFFFFFu}, {{0x80000000u, 0xFFFFFFFFu}, 1000, 0xFFFFFFFFu},
      // A first wait above the cap is held to the cap.
      {{5000, 3000}, 2, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.wait_ms, BackoffWait(c.backoff, c.in_a_row))
        << "first " << c.backoff.first_ms << " cap " << c.backoff.cap_ms << " count "
        << c.in_a_row;
  }
}

}  // namespace
