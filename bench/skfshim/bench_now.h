// The clock of the shim's benchmarks: nanoseconds of the performance counter.
#pragma once

#include <windows.h>

namespace kova_bench {

inline double Now() {
  static const double ticksPerNs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1e9;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / ticksPerNs;
}

}  // namespace kova_bench
