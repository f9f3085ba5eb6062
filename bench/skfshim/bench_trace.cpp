// Cost of a traced call of the shim against writing the same line with a bare WriteFile to a
// file kept open for appending, measured in the same run. The traced call is SKF_VerifyPIN with
// a shim application handle (its line names the caller's and the driver's handle); the fake
// driver is told not to record, so that its function only answers its result. Prints the
// example lines of a connect, a PIN verify and a signature first.
// Run under Wine: build/test/wine-run.sh build/test/bin/bench_skfshim_trace.exe [thousands]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_now.h"
#include "fake_skf_client.h"
#include "skf_entries.h"
#include "test_util.h"

namespace {

using kova_test::FakeSkfDriver;
using kova_test::ShimInstall;

using kova_bench::Now;

template <class Call>
double NsPerCall(long calls, Call call) {
  const double start = Now();
  for (long i = 0; i < calls; ++i) call();
  return (Now() - start) / static_cast<double>(calls);
}

std::string ReadShared(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = (argc > 1 ? std::atol(argv[1]) : 20) * 1000L;
  const int rounds = 5;
  kova_test::TempDir dir("skftrace-bench");
  const std::string tracePath = dir / "trace.log";
  // Under Wine every process is elevated, so only the machine policy switches the trace on; the
  // value is removed again before the program ends.
  static constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\SkfShim";
  if (RegSetKeyValueA(HKEY_LOCAL_MACHINE, kPolicyKey, "TraceFile", REG_SZ, tracePath.c_str(),
                      static_cast<DWORD>(tracePath.size() + 1)) != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot set the trace policy\n");
    return 1;
  }
  struct RemovePolicy {
    ~RemovePolicy() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kPolicyKey, "TraceFile"); }
  } removePolicy;
  ShimInstall install;
  if (!install.ok() || install.Load() == nullptr || install.LoadedDriver() == nullptr) {
    std::fprintf(stderr, "cannot install and load the shim with the fake driver\n");
    return 1;
  }
  FakeSkfDriver driver(install.LoadedDriver());
  driver.SetSerialNumber("59");

  // The example: a connect, an application, a wrong and a right PIN, a container, a signature.
  char devName[] = "Token A";
  DEVHANDLE dev = nullptr;
  install.Export<skf::PFN_SKF_ConnectDev>("SKF_ConnectDev")(devName, &dev);
  char appName[] = "APP1";
  HAPPLICATION app = nullptr;
  install.Export<skf::PFN_SKF_OpenApplication>("SKF_OpenApplication")(dev, appName, &app);
  auto verifyPin = install.Export<skf::PFN_SKF_VerifyPIN>("SKF_VerifyPIN");
  char pin[] = "12345678";
  ULONG retry = 9;
  driver.SetResult("SKF_VerifyPIN", 0x0A000024);
  verifyPin(app, 1, pin, &retry);
  driver.SetResult("SKF_VerifyPIN", 0);
  verifyPin(app, 1, pin, &retry);
  char conName[] = "SIGN";
  HCONTAINER con = reinterpret_cast<HCONTAINER>(0x5000);
  install.Export<skf::PFN_SKF_OpenContainer>("SKF_OpenContainer")(app, conName, &con);
  BYTE digest[32] = {};
  ECCSIGNATUREBLOB signature{};
  install.Export<skf::PFN_SKF_ECCSignData>("SKF_ECCSignData")(con, digest, sizeof digest,
                                                              &signature);
  const std::string example = ReadShared(tracePath);
  std::printf("example trace:\n%s\n", example.c_str());

  // The line the bare writes append: the last traced call's own line.
  driver.SetRecording(false);
  verifyPin(app, 1, pin, &retry);
  const std::string text = ReadShared(tracePath);
  const size_t end = text.size() >= 2 ? text.size() - 2 : 0;
  const size_t begin = text.rfind("\r\n", end - 1);
  const std::string line = text.substr(begin == std::string::npos ? 0 : begin + 2);

  HANDLE bare = CreateFileA((dir / "bare.log").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (bare == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the file of the bare writes\n");
    return 1;
  }
  double traced = 1e30, written = 1e30;
  for (int r = 0; r < rounds; ++r) {
    traced = std::min(traced, NsPerCall(calls, [&] { verifyPin(app, 1, pin, &retry); }));
    written = std::min(written, NsPerCall(calls, [&] {
                         DWORD n = 0;
                         WriteFile(bare, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
                       }));
  }
  CloseHandle(bare);
  std::printf("SKF shim trace: %ld calls per round, best of %d rounds, %zu-byte line\n", calls,
              rounds, line.size());
  std::printf("%-44s %12s\n", "", "ns per call");
  std::printf("%-44s %12.1f\n", "bare WriteFile of the same line", written);
  std::printf("%-44s %12.1f\n", "traced SKF_VerifyPIN (shim handle)", traced);
  std::printf("ratio traced / bare write: %.3f (goal: at most 1.5)\n", traced / written);
  return 0;
}
