// Traced runs of the real DLL with the fake driver beside it: the line of each call with its
// arguments, result, returned values and handle names; secrets nowhere in the file; whole lines
// from concurrent threads; a summary that matches the lines; two runs of the same work equal
// once times, thread ids and durations are taken out; the switch (the machine policy obeyed, the
// per-user switches ignored in a process that runs elevated, as every Wine process does), names
// that are never opened, and a file that cannot be opened; lists the driver reports longer than
// their buffer; names of closed handles retired; and calls with pointers that fault on any access.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "export_cases.h"
#include "fake_skf_client.h"
#include "test_util.h"
#include "trace_lines.h"
#include "unix_link.h"

namespace {

using kova_test::FakeSkfDriver;
using kova_test::ShimInstall;
using kova_test::TempDir;

constexpr char kVariable[] = "KOVA_SKF_TRACE";
constexpr char kUserKey[] = "Software\\KOVA\\SkfShim";
constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\SkfShim";
constexpr char kValue[] = "TraceFile";
constexpr ULONG SAR_FAIL = 0x0A000001;
constexpr ULONG SAR_PIN_INCORRECT = 0x0A000024;

// The secrets the work hands the calls.
constexpr char kPin[] = "31415926";
constexpr BYTE kAuthKey[16] = {0xC3, 0x5A, 0x11, 0x7E, 0x92, 0x4D, 0xE8, 0x06,
                               0xB1, 0x3F, 0x77, 0xA0, 0x5C, 0xD9, 0x28, 0x64};
constexpr BYTE kBlobKey[16] = {0x9E, 0x41, 0xF0, 0x2B, 0x6D, 0xC8, 0x13, 0xAA,
                               0x57, 0xE2, 0x0F, 0x84, 0x39, 0xBD, 0x72, 0x1C};

// The process's trace variable for the scope (null: not set).
class TraceVariable {
 public:
  explicit TraceVariable(const char* value) { SetEnvironmentVariableA(kVariable, value); }
  ~TraceVariable() { SetEnvironmentVariableA(kVariable, nullptr); }
  TraceVariable(const TraceVariable&) = delete;
  TraceVariable& operator=(const TraceVariable&) = delete;
};

// A TraceFile value under `root`\`key` for the scope: the machine policy (what a Wine process,
// elevated, obeys) or the user's switch. Removed again at the end of the scope, so that no other
// test of the prefix finds it.
class TraceValue {
 public:
  TraceValue(HKEY root, const char* key, const std::string& path) : root_(root), key_(key) {
    ok_ = RegSetKeyValueA(root, key, kValue, REG_SZ, path.c_str(),
                          static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
  }
  ~TraceValue() { RegDeleteKeyValueA(root_, key_, kValue); }
  TraceValue(const TraceValue&) = delete;
  TraceValue& operator=(const TraceValue&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY root_;
  const char* key_;
  bool ok_ = false;
};

// The machine policy names the trace file for the scope.
class TracePolicy : public TraceValue {
 public:
  explicit TracePolicy(const std::string& path)
      : TraceValue(HKEY_LOCAL_MACHINE, kPolicyKey, path) {}
};

// The debugger-output lines of this process while the object lives (OutputDebugStringA raises
// an exception that a vectored handler sees first).
class DebugOutput {
 public:
  DebugOutput() {
    s_lines = &lines_;
    handler_ = AddVectoredExceptionHandler(/*First=*/1, &Seen);
  }
  ~DebugOutput() {
    RemoveVectoredExceptionHandler(handler_);
    s_lines = nullptr;
  }
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;
  std::vector<std::string> Lines() const { return lines_; }

 private:
  static LONG CALLBACK Seen(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
        s_lines != nullptr) {
      s_lines->emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static inline std::vector<std::string>* s_lines = nullptr;
  std::vector<std::string> lines_;
  void* handler_ = nullptr;
};

// The shim and the fake driver, installed and loaded.
struct Loaded {
  ShimInstall install;
  std::unique_ptr<FakeSkfDriver> driver;
  bool Load() {
    if (!install.ok() || install.Load() == nullptr || install.LoadedDriver() == nullptr) {
      return false;
    }
    driver = std::make_unique<FakeSkfDriver>(install.LoadedDriver());
    return driver->valid();
  }
  template <class Fn>
  Fn Export(const char* name) const {
    return install.Export<Fn>(name);
  }
};

bool IsComment(const std::string& line) { return line.rfind("# ", 0) == 0; }

// The call and summary lines, without the header's comment lines.
// A traced run: a folder of its own, the machine policy naming trace.log in it (removed when the
// run ends), and the shim with the fake driver loaded.
struct TracedRun {
  TempDir dir{"skftrace"};
  const std::string path = dir / "trace.log";
  TracePolicy on{path};
  Loaded shim;
  bool Start() { return on.ok() && shim.Load(); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = kova_test::TraceFileLines(text);
  lines.erase(std::remove_if(lines.begin(), lines.end(), IsComment), lines.end());
  return lines;
}

// A line without its time and thread id, and with every duration as "Nus".
std::string Normalized(const std::string& line) {
  static const std::regex head("^[0-9]+\\.[0-9]{3} [0-9]+ ");
  static const std::regex duration("([ =])[0-9]+us");
  return std::regex_replace(std::regex_replace(line, head, ""), duration, "$1Nus");
}

std::vector<std::string> NormalizedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines) line = Normalized(line);
  return lines;
}

std::string Hex16(const void* value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(value)));
  return text;
}

std::string HexOf(const void* bytes, size_t size, bool upper) {
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", static_cast<const BYTE*>(bytes)[i]);
    hex += two;
  }
  return hex;
}

// Every call line's function and result, counted per function, against the summary's lines.
void ExpectSummaryMatchesLines(const std::vector<std::string>& lines) {
  static const std::regex call(
      "^[0-9]+\\.[0-9]{3} [0-9]+ (SKF[A-Za-z_]+)\\(.*\\) = (0x[0-9A-F]{8}) .*");
  static const std::regex summary(
      "^summary (SKF[A-Za-z_]+) calls=([0-9]+) failed=([0-9]+) total=([0-9]+)us mean=([0-9]+)us "
      "max=([0-9]+)us$");
  std::map<std::string, std::pair<unsigned long, unsigned long>> counted, summed;
  bool summaryBegun = false;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, summary)) {
      summaryBegun = true;
      summed[m[1]] = {std::stoul(m[2]), std::stoul(m[3])};
      const unsigned long calls = std::stoul(m[2]);
      EXPECT_EQ(std::stoul(m[4]) / calls, std::stoul(m[5])) << line;
      EXPECT_LE(std::stoul(m[6]), std::stoul(m[4])) << line;
    } else if (std::regex_match(line, m, call)) {
      EXPECT_FALSE(summaryBegun) << "a call line after the summary: " << line;
      auto& c = counted[m[1]];
      ++c.first;
      c.second += m[2] != "0x00000000";
    } else {
      ADD_FAILURE() << "not a whole line: " << line;
    }
  }
  EXPECT_FALSE(summed.empty());
  EXPECT_EQ(counted, summed);
}

// The same work every time: list, connect, authenticate, open an application twice on a device
// that shares applications, a wrong PIN, a container, an imported key pair, a signature, the
// closes and the disconnect.
struct Work {
  HAPPLICATION app1 = nullptr;
  HAPPLICATION app2 = nullptr;
  DWORD errorAfterVerify = 0;
};

Work DoWork(const Loaded& shim) {
  Work work;
  const FakeSkfDriver& driver = *shim.driver;
  driver.SetSerialNumber("59AB");
  ULONG size = 0;
  shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size);
  DEVHANDLE dev = nullptr;
  char devName[] =
      "Token\x01"
      "A";
  shim.Export<skf::PFN_SKF_ConnectDev>("SKF_ConnectDev")(devName, &dev);
  BYTE authData[sizeof kAuthKey];
  std::copy(std::begin(kAuthKey), std::end(kAuthKey), authData);
  shim.Export<skf::PFN_SKF_DevAuth>("SKF_DevAuth")(dev, authData, sizeof authData);
  auto open = shim.Export<skf::PFN_SKF_OpenApplication>("SKF_OpenApplication");
  char appName[] = "APP1";
  open(dev, appName, &work.app1);
  open(dev, appName, &work.app2);
  driver.SetResult("SKF_VerifyPIN", SAR_PIN_INCORRECT);
  char pin[sizeof kPin];
  std::copy(std::begin(kPin), std::end(kPin), pin);
  ULONG retry = 9;
  SetLastError(0x2A2A);
  shim.Export<skf::PFN_SKF_VerifyPIN>("SKF_VerifyPIN")(work.app2, 1, pin, &retry);
  work.errorAfterVerify = GetLastError();
  HCONTAINER con = reinterpret_cast<HCONTAINER>(0x1000);  // the fake driver leaves it as it is
  char conName[] = "con\tA";
  shim.Export<skf::PFN_SKF_CreateContainer>("SKF_CreateContainer")(work.app1, conName, &con);
  ENVELOPEDKEYBLOB blob{};
  std::copy(std::begin(kBlobKey), std::end(kBlobKey), blob.cbEncryptedPriKey);
  shim.Export<skf::PFN_SKF_ImportECCKeyPair>("SKF_ImportECCKeyPair")(con, &blob);
  BYTE digest[32] = {1, 2, 3};
  ECCSIGNATUREBLOB signature{};
  shim.Export<skf::PFN_SKF_ECCSignData>("SKF_ECCSignData")(con, digest, sizeof digest, &signature);
  auto close = shim.Export<skf::PFN_SKF_CloseApplication>("SKF_CloseApplication");
  close(work.app1);
  close(work.app2);
  shim.Export<skf::PFN_SKF_DisConnectDev>("SKF_DisConnectDev")(dev);
  return work;
}

TEST(ShimTrace, EachCallIsOneLineWithArgumentsResultReturnedValuesAndHandleNames) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  const Work work = DoWork(shim);
  EXPECT_EQ(0x2A2Au, work.errorAfterVerify) << "the trace keeps the call's last-error value";
  ASSERT_TRUE(shim.install.Unload());

  const std::string app1 = "app1(" + Hex16(work.app1) + ")";
  const std::string app2 = "app2(" + Hex16(work.app2) + ")";
  const std::vector<std::string> want = {
      "SKF_EnumDev(bPresent=1, szNameList=null, pulSize=0) = 0x00000000 SAR_OK Nus -> pulSize=0",
      "SKF_ConnectDev(szName=\"Token\\x01A\") = 0x00000000 SAR_OK Nus -> "
      "phDev=dev1(0x0DE0000000000000)",
      "SKF_DevAuth(hDev=dev1, pbAuthData=<hidden>, ulLen=<hidden>) = 0x00000000 SAR_OK Nus",
      "SKF_OpenApplication(hDev=dev1, szAppName=\"APP1\") = 0x00000000 SAR_OK Nus -> "
      "phApplication=" +
          app1 + "/dapp1(0x0DA0000000000000)",
      "SKF_OpenApplication(hDev=dev1, szAppName=\"APP1\") = 0x00000000 SAR_OK Nus -> "
      "phApplication=" +
          app2 + "/dapp1",
      "SKF_VerifyPIN(hApplication=app2/dapp1, ulPINType=1, szPIN=<hidden>) = 0x0A000024 "
      "SAR_PIN_INCORRECT Nus -> pulRetryCount=9",
      "SKF_CreateContainer(hApplication=app1/dapp1, szContainerName=\"con\\x09A\") = 0x00000000 "
      "SAR_OK Nus -> phContainer=con1(0x0000000000001000)",
      "SKF_ImportECCKeyPair(hContainer=con1, pEnvelopedKeyBlob=<hidden>) = 0x00000000 SAR_OK Nus",
      "SKF_ECCSignData(hContainer=con1, pbData=[32 bytes], ulDataLen=32) = 0x00000000 SAR_OK "
      "Nus -> pSignature={128 bytes}",
      "SKF_CloseApplication(hApplication=app1/dapp1) = 0x00000000 SAR_OK Nus",
      "SKF_CloseApplication(hApplication=app2/dapp1) = 0x00000000 SAR_OK Nus",
      "SKF_DisConnectDev(hDev=dev1) = 0x00000000 SAR_OK Nus",
      "summary SKF_EnumDev calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_ConnectDev calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_DisConnectDev calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_DevAuth calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_VerifyPIN calls=1 failed=1 total=Nus mean=Nus max=Nus",
      "summary SKF_OpenApplication calls=2 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_CloseApplication calls=2 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_CreateContainer calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_ImportECCKeyPair calls=1 failed=0 total=Nus mean=Nus max=Nus",
      "summary SKF_ECCSignData calls=1 failed=0 total=Nus mean=Nus max=Nus",
  };
  const std::string text = kova_test::ReadFileBytes(path);
  EXPECT_EQ(want, NormalizedLines(text));
  ExpectSummaryMatchesLines(Lines(text));
  // Each call line begins with milliseconds and this thread's id.
  const std::regex head("^[0-9]+\\.[0-9]{3} " + std::to_string(GetCurrentThreadId()) + " SKF_.*");
  for (const std::string& line : Lines(text)) {
    if (line.rfind("summary ", 0) != 0) {
      EXPECT_TRUE(std::regex_match(line, head)) << line;
    }
  }
}

TEST(ShimTrace, PinAuthenticationKeyAndKeyBlobAppearNowhereInTheFile) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  DoWork(shim);
  ASSERT_TRUE(shim.install.Unload());
  std::string text = kova_test::ReadFileBytes(path);
  ASSERT_NE(std::string::npos, text.find("SKF_ImportECCKeyPair(")) << text;
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Secret {
    const char* what;
    const void* bytes;
    size_t size;
  } secrets[] = {{"PIN", kPin, sizeof kPin - 1},
                 {"authentication key", kAuthKey, sizeof kAuthKey},
                 {"key blob", kBlobKey, sizeof kBlobKey}};
  for (const Secret& s : secrets) {
    const std::string raw(static_cast<const char*>(s.bytes), s.size);
    EXPECT_EQ(std::string::npos, text.find(raw)) << s.what << " as text";
    EXPECT_EQ(std::string::npos, lower.find(HexOf(s.bytes, s.size, false))) << s.what << " as hex";
    // Its first four bytes alone, in either order of nibbles' case.
    EXPECT_EQ(std::string::npos, lower.find(HexOf(s.bytes, 4, false))) << s.what << " as hex";
  }
  // Nor their lengths: the authentication data's length is hidden with it.
  EXPECT_NE(std::string::npos, text.find("ulLen=<hidden>"));
}

TEST(ShimTrace, TwoRunsOfTheSameWorkCompareEqualWithoutTimesThreadsAndDurations) {
  std::vector<std::string> runs[2];
  for (auto& lines : runs) {
    TracedRun run;
    ASSERT_TRUE(run.Start());
    DoWork(run.shim);
    ASSERT_TRUE(run.shim.install.Unload());
    lines = NormalizedLines(kova_test::ReadFileBytes(run.path));
  }
  ASSERT_GT(runs[0].size(), 12u);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(ShimTrace, LinesOfConcurrentThreadsAreWholeAndTheSummaryCountsThem) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  DEVHANDLE dev = nullptr;
  char devName[] = "D";
  ASSERT_EQ(0u, shim.Export<skf::PFN_SKF_ConnectDev>("SKF_ConnectDev")(devName, &dev));
  auto setLabel = shim.Export<skf::PFN_SKF_SetLabel>("SKF_SetLabel");
  constexpr int kThreads = 4, kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string label(100, static_cast<char>('A' + t));
      for (int i = 0; i < kCalls; ++i) setLabel(dev, &label[0]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(shim.install.Unload());

  const std::vector<std::string> lines = Lines(kova_test::ReadFileBytes(path));
  ASSERT_EQ(1u + kThreads * kCalls + 2u, lines.size());
  const std::regex whole(
      "^[0-9]+\\.[0-9]{3} ([0-9]+) SKF_SetLabel\\(hDev=dev1, szLabel=\"(A{100}|B{100}|C{100}|"
      "D{100})\"\\) = 0x00000000 SAR_OK [0-9]+us$");
  std::map<std::string, std::string> labelOfThread;
  int setLabels = 0;
  for (const std::string& line : lines) {
    if (line.find("SKF_SetLabel(") == std::string::npos || line.rfind("summary", 0) == 0) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    ++setLabels;
    // A thread's lines all carry its own label.
    auto [it, added] = labelOfThread.emplace(m[1], m[2]);
    EXPECT_EQ(it->second, m[2].str()) << line;
  }
  EXPECT_EQ(kThreads * kCalls, setLabels);
  EXPECT_EQ(static_cast<size_t>(kThreads), labelOfThread.size());
  EXPECT_EQ("summary SKF_SetLabel calls=800 failed=0 total=Nus mean=Nus max=Nus",
            Normalized(lines.back()));
  ExpectSummaryMatchesLines(lines);
}

TEST(ShimTrace, ProcessIdInTheNameAndAFileThatCannotBeOpenedChangesNoResult) {
  TempDir dir("skftrace");
  {
    TracePolicy on(dir / "run-%p.log");
    ASSERT_TRUE(on.ok());
    Loaded shim;
    ASSERT_TRUE(shim.Load());
    ULONG size = 0;
    EXPECT_EQ(0u, shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size));
    ASSERT_TRUE(shim.install.Unload());
  }
  const std::string named = dir / ("run-" + std::to_string(GetCurrentProcessId()) + ".log");
  EXPECT_NE(std::string::npos, kova_test::ReadFileBytes(named).find(" SKF_EnumDev("));

  // A folder that does not exist: no trace, one debugger-output line, and the calls answer as
  // without a trace.
  TracePolicy missing(dir / "missing\\trace.log");
  ASSERT_TRUE(missing.ok());
  Loaded shim;
  ASSERT_TRUE(shim.Load());
  shim.driver->SetResult("SKF_EnumDev", SAR_FAIL);
  DebugOutput output;
  ULONG size = 0;
  for (int i = 0; i < 3; ++i) {
    SetLastError(0x77);
    EXPECT_EQ(SAR_FAIL, shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size));
    EXPECT_EQ(0x77u, GetLastError());
  }
  const std::vector<std::string> said = output.Lines();
  ASSERT_TRUE(shim.install.Unload());
  EXPECT_FALSE(kova_test::FileExists(dir / "missing"));
  ASSERT_EQ(1u, said.size());
  EXPECT_EQ(0u, said[0].find("tvr6142_q8207_gm: the trace file \"")) << said[0];
  EXPECT_NE(std::string::npos,
            said[0].find("missing\\x5Ctrace.log\" (from HKLM\\SOFTWARE\\Policies\\KOVA\\SkfShim "
                         "TraceFile) is not used: it cannot be opened (error 3)"))
      << said[0];
}

// Under Wine every process runs elevated: the variable and the user's registry value are
// ignored (one debugger-output line says so) and only the machine policy switches the trace on.
// With no switch at all nothing is written anywhere and nothing is said.
TEST(ShimTrace, InAnElevatedProcessOnlyThePolicySwitchesTheTraceOn) {
  TempDir dir("skftrace");
  const std::string pid = std::to_string(GetCurrentProcessId());
  struct Run {
    std::vector<std::string> said;
    bool ok = false;
  };
  const auto runOnce = [] {
    Run run;
    Loaded shim;
    if (!shim.Load()) return run;
    DebugOutput output;
    ULONG size = 0;
    shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size);  // reads the switch
    shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size);
    run.said = output.Lines();
    run.ok = shim.install.Unload();
    return run;
  };
  const char kIgnored[] =
      "tvr6142_q8207_gm: this process is elevated or runs as a service account, so "
      "KOVA_SKF_TRACE and HKCU\\Software\\KOVA\\SkfShim TraceFile are ignored; only the policy "
      "HKLM\\SOFTWARE\\Policies\\KOVA\\SkfShim TraceFile switches the trace on\r\n";
  {
    TraceVariable variable((dir / "variable-%p.log").c_str());
    TraceValue user(HKEY_CURRENT_USER, kUserKey, dir / "user-%p.log");
    ASSERT_TRUE(user.ok());
    const Run run = runOnce();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(std::vector<std::string>{kIgnored}, run.said);

    TracePolicy policy(dir / "policy-%p.log");
    ASSERT_TRUE(policy.ok());
    const Run withPolicy = runOnce();
    ASSERT_TRUE(withPolicy.ok);
    EXPECT_EQ(std::vector<std::string>{kIgnored}, withPolicy.said);
  }
  EXPECT_FALSE(kova_test::FileExists(dir / ("variable-" + pid + ".log")));
  EXPECT_FALSE(kova_test::FileExists(dir / ("user-" + pid + ".log")));
  const std::vector<std::string> lines =
      NormalizedLines(kova_test::ReadFileBytes(dir / ("policy-" + pid + ".log")));
  const std::vector<std::string> want = {
      "SKF_EnumDev(bPresent=1, szNameList=null, pulSize=0) = 0x00000000 SAR_OK Nus -> pulSize=0",
      "SKF_EnumDev(bPresent=1, szNameList=null, pulSize=0) = 0x00000000 SAR_OK Nus -> pulSize=0",
      "summary SKF_EnumDev calls=2 failed=0 total=Nus mean=Nus max=Nus"};
  EXPECT_EQ(want, lines);

  // No switch: nothing written, nothing said.
  SetEnvironmentVariableA(kVariable, nullptr);
  TempDir quiet("skftrace");
  Loaded shim;
  ASSERT_TRUE(shim.Load());
  DebugOutput output;
  ULONG size = 0;
  shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size);
  const std::string folder = shim.install.folder();
  EXPECT_TRUE(output.Lines().empty());
  ASSERT_TRUE(shim.install.Unload());
  EXPECT_EQ(2u, kova_test::ListTree(folder).size()) << "only the shim and the driver";
  EXPECT_TRUE(kova_test::ListTree(quiet.path()).empty());
}

// Names the trace never opens, set by the policy: a link to a folder, a second name (hard link)
// of a file, device names, a pipe waiting for a client, and remote paths. Each leaves its target
// as it was, the calls answer as without a trace, and one debugger-output line says why.
TEST(ShimTrace, LinksHardLinksDevicesPipesAndRemotePathsAreNeverOpened) {
  TempDir dir("skftrace");
  const std::string protectedFile = dir / "protected.cfg";
  {
    HANDLE file = CreateFileA(protectedFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, "setting=1\r\n", 11, &written, nullptr);
    CloseHandle(file);
  }
  const std::string alias = dir / "alias.log";
  ASSERT_TRUE(CreateHardLinkA(alias.c_str(), protectedFile.c_str(), nullptr)) << GetLastError();
  const std::string target = dir / "target";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  kova_test::PlantedLinks links;
  ASSERT_NO_FATAL_FAILURE(links.Plant(dir / "link.log", target));
  const char kPipe[] = "\\\\.\\pipe\\kova-skf-trace-run";
  HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0,
                                 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << GetLastError();

  struct Case {
    std::string path;
    const char* why;  // the end of the debugger line's reason
  };
  std::vector<Case> cases = {
      {alias, "is not used: it has more than one name (hard links); the calls are not traced"},
      // (Opened as itself, a link to a folder is a folder, which a file open refuses.)
      {dir / "link.log", "is not used: it cannot be opened (error 5)"},
      {dir / "link.log\\skf.log", "is not used: a folder on its way is a link (reparse point);"},
      {"NUL", "is not used: only a full path on a drive (X:\\...) is taken;"},
      {dir / "com1.log", "is not used: a device name (CON, NUL, COM1, ...) is not taken;"},
      {kPipe, "is not used: device and "},
      {"\\\\server\\share\\skf.log", "is not used: a remote path is not taken;"},
      {"\\\\?\\UNC\\server\\share\\skf.log", "is not used: device and "},
  };
  // A name that fits, but not once each %p is the process id (of three digits or more): never
  // cut to another name.
  if (GetCurrentProcessId() >= 100) {
    cases.push_back(
        {"C:\\" + std::string(1010, 'a') + "%p%p%p%p%p", "is not used: the name is too long;"});
  }
  for (const Case& c : cases) {
    TracePolicy policy(c.path);
    ASSERT_TRUE(policy.ok());
    Loaded shim;
    ASSERT_TRUE(shim.Load());
    DebugOutput output;
    ULONG size = 0;
    SetLastError(0x55);
    EXPECT_EQ(0u, shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size));
    EXPECT_EQ(0x55u, GetLastError());
    const std::vector<std::string> said = output.Lines();
    ASSERT_TRUE(shim.install.Unload());
    ASSERT_EQ(1u, said.size()) << c.path;
    EXPECT_NE(std::string::npos, said[0].find(c.why)) << said[0];
  }
  EXPECT_EQ("setting=1\r\n", kova_test::ReadFileBytes(protectedFile));
  EXPECT_TRUE(kova_test::ListTree(target).empty());
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_LISTENING), GetLastError()) << "no client came";
  CloseHandle(pipe);
  for (const std::string& entry : kova_test::ListTree(dir.path())) {
    EXPECT_EQ(std::string::npos, entry.find("com1")) << entry;
  }
  links.RemoveAll();
}

// A driver that reports, on success, more than the buffer it was given: the trace shows the
// buffer and says what the driver reported, and never the caller's memory after the buffer
// (here a PIN the caller keeps right behind it).
TEST(ShimTrace, AnOutputTheDriverReportsLongerThanItsBufferIsShownOnlyAsFarAsTheBuffer) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  const FakeSkfDriver& driver = *shim.driver;
  DEVHANDLE dev = nullptr;
  char devName[] = "D";
  ASSERT_EQ(0u, shim.Export<skf::PFN_SKF_ConnectDev>("SKF_ConnectDev")(devName, &dev));
  HAPPLICATION app = nullptr;
  char appName[] = "A";
  ASSERT_EQ(0u,
            shim.Export<skf::PFN_SKF_OpenApplication>("SKF_OpenApplication")(dev, appName, &app));

  struct Neighbours {
    char buffer[16];
    char after[16];
  } memory;
  static_assert(sizeof memory == 32, "the PIN lies right after the buffer");
  const char kList[16] = {'d', 'e', 'v', ' ', 'A', 0, 'd', 'e', 'v', ' ', 'B', 0, 0, 0, 0, 0};
  char fileName[] = "F";
  struct Case {
    const char* name;
    std::function<ULONG(ULONG*)> call;
    const char* shown;
  } cases[] = {
      {"SKF_EnumDev",
       [&](ULONG* size) {
         return shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, memory.buffer, size);
       },
       "szNameList=\"dev A\\0dev B\\0\\0\\0\\0\\0\""},
      {"SKF_EnumApplication",
       [&](ULONG* size) {
         return shim.Export<skf::PFN_SKF_EnumApplication>("SKF_EnumApplication")(dev, memory.buffer,
                                                                                 size);
       },
       "szAppName=\"dev A\\0dev B\\0\\0\\0\\0\\0\""},
      {"SKF_EnumContainer",
       [&](ULONG* size) {
         return shim.Export<skf::PFN_SKF_EnumContainer>("SKF_EnumContainer")(app, memory.buffer,
                                                                             size);
       },
       "szContainerName=\"dev A\\0dev B\\0\\0\\0\\0\\0\""},
      {"SKF_EnumFiles",
       [&](ULONG* size) {
         return shim.Export<skf::PFN_SKF_EnumFiles>("SKF_EnumFiles")(app, memory.buffer, size);
       },
       "szFileList=\"dev A\\0dev B\\0\\0\\0\\0\\0\""},
      {"SKF_WaitForDevEvent",
       [&](ULONG* size) {
         ULONG event = 0;
         return shim.Export<skf::PFN_SKF_WaitForDevEvent>("SKF_WaitForDevEvent")(memory.buffer,
                                                                                 size, &event);
       },
       "szDevName=\"dev A\\0dev B\\0\\0\\0\\0\\0\""},
      {"SKF_ReadFile",
       [&](ULONG* size) {
         return shim.Export<skf::PFN_SKF_ReadFile>("SKF_ReadFile")(
             app, fileName, 0, 16, reinterpret_cast<BYTE*>(memory.buffer), size);
       },
       "pbOutData=[16 bytes]"},
      {"SKF_Transmit",
       [&](ULONG* size) {
         BYTE command[4] = {};
         return shim.Export<skf::PFN_SKF_Transmit>("SKF_Transmit")(
             dev, command, sizeof command, reinterpret_cast<BYTE*>(memory.buffer), size);
       },
       "pbData=[16 bytes]"},
  };
  for (const Case& c : cases) {
    std::memcpy(memory.buffer, kList, sizeof kList);
    std::memcpy(memory.after, "UserPIN=314159", 15);
    ASSERT_TRUE(driver.SetReportedLength(c.name, 64)) << c.name;
    ULONG size = sizeof memory.buffer;
    EXPECT_EQ(0u, c.call(&size)) << c.name;
    EXPECT_EQ(64u, size) << c.name << ": the caller gets what the driver wrote";
  }
  ASSERT_TRUE(shim.install.Unload());
  const std::string text = kova_test::ReadFileBytes(path);
  EXPECT_EQ(std::string::npos, text.find("UserPIN")) << text;
  EXPECT_EQ(std::string::npos, text.find("314159")) << text;
  const std::vector<std::string> lines = NormalizedLines(text);
  for (const Case& c : cases) {
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(std::string(c.name) + "(", 0) == 0;
    });
    ASSERT_NE(lines.end(), line) << c.name;
    EXPECT_NE(std::string::npos,
              line->find(std::string(c.shown) + "<driver reported 64 bytes for a buffer of 16>"))
        << *line;
  }
}

// A handle value the driver hands out again after its close gets a new name; a close that
// failed keeps the name.
TEST(ShimTrace, AHandleValueReusedAfterItsCloseGetsANewName) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  DEVHANDLE dev = nullptr;
  char devName[] = "D";
  ASSERT_EQ(0u, shim.Export<skf::PFN_SKF_ConnectDev>("SKF_ConnectDev")(devName, &dev));
  HAPPLICATION app = nullptr;
  char appName[] = "A";
  ASSERT_EQ(0u,
            shim.Export<skf::PFN_SKF_OpenApplication>("SKF_OpenApplication")(dev, appName, &app));
  auto openContainer = shim.Export<skf::PFN_SKF_OpenContainer>("SKF_OpenContainer");
  auto closeContainer = shim.Export<skf::PFN_SKF_CloseContainer>("SKF_CloseContainer");
  auto setKey = shim.Export<skf::PFN_SKF_SetSymmKey>("SKF_SetSymmKey");
  auto closeHandle = shim.Export<skf::PFN_SKF_CloseHandle>("SKF_CloseHandle");
  // The fake driver leaves the out-handles as they are: the same value every time.
  char conName[] = "C";
  BYTE key[16] = {};
  for (int round = 0; round < 2; ++round) {
    HCONTAINER con = reinterpret_cast<HCONTAINER>(0x2000);
    openContainer(app, conName, &con);
    closeContainer(con);
    HANDLE hKey = reinterpret_cast<HANDLE>(0x3000);
    setKey(dev, key, 0x401, &hKey);
    closeHandle(hKey);
  }
  // A close that fails leaves the handle open, and its name with it.
  HCONTAINER con = reinterpret_cast<HCONTAINER>(0x2000);
  openContainer(app, conName, &con);
  shim.driver->SetResult("SKF_CloseContainer", SAR_FAIL);
  closeContainer(con);
  closeContainer(con);
  ASSERT_TRUE(shim.install.Unload());
  std::vector<std::string> lines = NormalizedLines(kova_test::ReadFileBytes(path));
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) {
                               return l.rfind("SKF_Close", 0) != 0 && l.rfind("SKF_Open", 0) != 0 &&
                                      l.rfind("SKF_SetSymmKey", 0) != 0;
                             }),
              lines.end());
  lines.erase(lines.begin());  // the application's open
  const std::vector<std::string> want = {
      "SKF_OpenContainer(hApplication=app1/dapp1, szContainerName=\"C\") = 0x00000000 SAR_OK Nus "
      "-> phContainer=con1(0x0000000000002000)",
      "SKF_CloseContainer(hContainer=con1) = 0x00000000 SAR_OK Nus",
      "SKF_SetSymmKey(hDev=dev1, pbKey=<hidden>, ulAlgID=0x00000401) = 0x00000000 SAR_OK Nus -> "
      "phKey=key1(0x0000000000003000)",
      "SKF_CloseHandle(hHandle=key1) = 0x00000000 SAR_OK Nus",
      "SKF_OpenContainer(hApplication=app1/dapp1, szContainerName=\"C\") = 0x00000000 SAR_OK Nus "
      "-> phContainer=con2(0x0000000000002000)",
      "SKF_CloseContainer(hContainer=con2) = 0x00000000 SAR_OK Nus",
      "SKF_SetSymmKey(hDev=dev1, pbKey=<hidden>, ulAlgID=0x00000401) = 0x00000000 SAR_OK Nus -> "
      "phKey=key2(0x0000000000003000)",
      "SKF_CloseHandle(hHandle=key2) = 0x00000000 SAR_OK Nus",
      "SKF_OpenContainer(hApplication=app1/dapp1, szContainerName=\"C\") = 0x00000000 SAR_OK Nus "
      "-> phContainer=con3(0x0000000000002000)",
      "SKF_CloseContainer(hContainer=con3) = 0x0A000001 SAR_FAIL Nus",
      "SKF_CloseContainer(hContainer=con3) = 0x0A000001 SAR_FAIL Nus",
  };
  EXPECT_EQ(want, lines);
}

// Runs skfshim_exit_child.exe with the installed shim and driver and waits for it, at most a
// limit far above its run (not a measure of speed: only so that a hang fails); a child that has
// not ended by then is ended. The wait's result; the child's exit code in `code`, its process id
// in `process_id`.
DWORD RunExitChild(const ShimInstall& install, DWORD* code, DWORD* process_id = nullptr) {
  std::string command = "\"" + kova_test::ExeDir() + "skfshim_exit_child.exe\" \"" +
                        install.shimPath() + "\" \"" + install.driverPath() + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, /*bInheritHandles=*/FALSE, 0,
                      nullptr, nullptr, &startup, &child)) {
    ADD_FAILURE() << "cannot start the child: " << GetLastError();
    return WAIT_FAILED;
  }
  CloseHandle(child.hThread);
  if (process_id) *process_id = child.dwProcessId;
  const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  *code = 0;
  GetExitCodeProcess(child.hProcess, code);
  CloseHandle(child.hProcess);
  return waited;
}

// At process exit the summary follows the call lines, once, while another thread stays stopped
// for good inside a call (holding the handle manager's lock): nothing the summary does waits.
TEST(ShimTrace, AtProcessExitTheSummaryIsWrittenOnceWithoutWaiting) {
  TempDir dir("skftrace");
  const std::string path = dir / "exit.log";
  ShimInstall install;
  ASSERT_TRUE(install.ok());
  // The child reads the policy at its first export: it stays until the child has ended.
  TracePolicy on(path);
  ASSERT_TRUE(on.ok());
  DWORD code = 0;
  const DWORD waited = RunExitChild(install, &code);
  ASSERT_EQ(WAIT_OBJECT_0, waited) << "the process hung at exit";
  EXPECT_EQ(42u, code) << "the child did not end cleanly (see skfshim_exit_child.cpp)";
  // The open that stays stopped never returned: no line, and not counted.
  const std::vector<std::string> want = {
      "SKF_ConnectDev(szName=\"token\") = 0x00000000 SAR_OK Nus -> "
      "phDev=dev1(0x0DE0000000000000)",
      "summary SKF_ConnectDev calls=1 failed=0 total=Nus mean=Nus max=Nus"};
  EXPECT_EQ(want, NormalizedLines(kova_test::ReadFileBytes(path)));
}

// Each process's lines in a file begin with comment lines: the shim and its version, the local
// date and time, the process's id and program. The call lines and the summary are as without
// them, and a second process appending to the same file is told apart from the first.
TEST(ShimTrace, EachProcessPartBeginsWithCommentLinesNamingShimTimeAndProcess) {
  TempDir dir("skftrace");
  const std::string path = dir / "shared.log";
  TracePolicy on(path);
  ASSERT_TRUE(on.ok());
  {
    Loaded shim;
    ASSERT_TRUE(shim.Load());
    ULONG size = 0;
    shim.Export<skf::PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size);
    ASSERT_TRUE(shim.install.Unload());
  }
  ShimInstall install;
  ASSERT_TRUE(install.ok());
  DWORD code = 0;
  DWORD child_pid = 0;
  ASSERT_EQ(WAIT_OBJECT_0, RunExitChild(install, &code, &child_pid));

  const std::vector<std::string> lines = kova_test::TraceFileLines(kova_test::ReadFileBytes(path));
  char self[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameA(nullptr, self, sizeof self));
  const std::regex began(
      "# began [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
      "local time");
  const std::string shim =
      std::string("# tvr6142_q8207_gm ") + KOVA_PROJECT_VERSION + " call trace";
  ASSERT_EQ(10u, lines.size()) << kova_test::ReadFileBytes(path);
  // This process: header, its call, its summary.
  EXPECT_EQ(shim, lines[0]);
  EXPECT_TRUE(std::regex_match(lines[1], began)) << lines[1];
  EXPECT_EQ("# process " + std::to_string(GetCurrentProcessId()) + " " + self, lines[2]);
  EXPECT_EQ(
      "SKF_EnumDev(bPresent=1, szNameList=null, pulSize=0) = 0x00000000 SAR_OK Nus -> "
      "pulSize=0",
      Normalized(lines[3]));
  EXPECT_EQ("summary SKF_EnumDev calls=1 failed=0 total=Nus mean=Nus max=Nus",
            Normalized(lines[4]));
  // The child: a header of its own, then its lines as they always were.
  EXPECT_EQ(shim, lines[5]);
  EXPECT_TRUE(std::regex_match(lines[6], began)) << lines[6];
  EXPECT_EQ("# process " + std::to_string(child_pid) + " " + kova_test::ExeDir() +
                "skfshim_exit_child.exe",
            lines[7]);
  EXPECT_EQ("summary SKF_ConnectDev calls=1 failed=0 total=Nus mean=Nus max=Nus",
            Normalized(lines[9]));
}

// Every export, traced, with pointers that fault on any access: each answers the driver's
// result, and each has its line, in which nothing unreadable was read.
TEST(ShimTrace, PointersThatFaultAreNeverReadAndEveryExportHasItsLine) {
  TracedRun run;
  ASSERT_TRUE(run.Start());
  const std::string& path = run.path;
  Loaded& shim = run.shim;
  // Failing results: the driver writes nothing back, as a call given bad pointers may not.
  shim.driver->SetResult(nullptr, SAR_FAIL);
  shim_test::NoAccessMemory noAccess;
  ASSERT_NE(nullptr, noAccess.get());
  for (const shim_test::ExportCase& c : shim_test::kExportCases) {
    void* function = reinterpret_cast<void*>(GetProcAddress(shim.install.shim(), c.name));
    ASSERT_NE(nullptr, function) << c.name;
    EXPECT_EQ(SAR_FAIL, c.callWithUntouchablePointers(function, c.entry, noAccess.get())) << c.name;
  }
  ASSERT_TRUE(shim.install.Unload());
  const std::vector<std::string> lines = NormalizedLines(kova_test::ReadFileBytes(path));
  ASSERT_EQ(83u * 2, lines.size()) << "a call line and a summary line per export";
  for (size_t i = 0; i < 83; ++i) {
    EXPECT_EQ(0u, lines[i].find(std::string(shim_test::kExportCases[i].name) + "(")) << lines[i];
    EXPECT_NE(std::string::npos, lines[i].find(") = 0x0A000001 SAR_FAIL Nus")) << lines[i];
  }
  EXPECT_EQ("SKF_ConnectDev(szName=<unreadable>) = 0x0A000001 SAR_FAIL Nus", lines[3]);
  EXPECT_EQ(
      "SKF_EnumDev(bPresent=2147614915, pulSize=<unreadable>) = 0x0A000001 "
      "SAR_FAIL Nus -> pulSize=<unreadable>",
      lines[2]);
}

}  // namespace
