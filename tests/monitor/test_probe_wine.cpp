// The liveness probe for real: the monitor twin runs as a service of Wine's manager and probes
// the substitute "KOVAWsCoreSvr" on its WebSocket port (Wine reports no owner process in its TCP
// tables, so the port is given as ProbePort). A host that hangs (answers nothing, ignores the stop
// request) is ended and started again, and the records say so.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine_switches.h"
#include "wine_fixture.h"
#include "wine_services.h"

namespace kova_monitor_test {
namespace {

constexpr char kParametersKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor\\Parameters";

// The probe's settings for these runs: the shortest period and timeout the monitor accepts, two
// failures, a short stop wait, so that a hang is acted on within about 15 s.
struct Setting {
  const char* name;
  DWORD value;
};
constexpr Setting kQuickProbe[] = {
    {"ProbePeriodSeconds", 5},
    {"ProbeTimeoutSeconds", 1},
    {"ProbeFailureThreshold", 2},
    {"HangStopWaitSeconds", 2},
};

bool WriteSetting(const char* name, DWORD value, const char* key_path = kParametersKey) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

class ProbeWine : public WineServicesTest {
 protected:
  void SetUp() override {
    WineServicesTest::SetUp();
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    port_ = FreeLoopbackPort();
    ASSERT_NE(0, port_) << "no free loopback port";
  }
  void TearDown() override {
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kova::switches::kMonitorPolicyKey, KEY_WOW64_64KEY, 0);
    WineServicesTest::TearDown();
    WSACleanup();
  }

  // Installs the monitor, gives it the quick settings and the host's port, and starts it.
  // `local_port` and `local_period` replace the local setting's ProbePort and period.
  void StartMonitorProbing(DWORD local_port = 0, DWORD local_period = 0) {
    ASSERT_EQ("install ok.", Monitor(" -install").out);
    for (const Setting& setting : kQuickProbe) ASSERT_TRUE(WriteSetting(setting.name, setting.value));
    ASSERT_TRUE(WriteSetting("ProbePort", local_port ? local_port : port_));
    if (local_period) {
      ASSERT_TRUE(WriteSetting("ProbePeriodSeconds", local_period));
    }
    ASSERT_EQ("start ok.", Monitor(" -start").out);
    ASSERT_TRUE(WaitForServiceState(kMonitor, SERVICE_RUNNING, 5000));
  }
  std::string EventsText() const { return kova_test::ReadFileBytes(Events()); }

  unsigned short port_ = 0;
};

TEST_F(ProbeWine, HungHostIsEndedAndStartedAgain) {
  ASSERT_TRUE(kova_test::FileExists(kChannelFile))
      << "the prefix's services were started without the eventlog channel (cmake/wine-prefix.sh)";
  const size_t offset = kova_test::ReadFileBytes(kChannelFile).size();
  const std::string hang_file = dir_ / "hang";
  ASSERT_TRUE(RegisterCore("--ws-port " + std::to_string(port_) + " --hang-file \"" + hang_file +
                           "\""));
  StartMonitorProbing();
  // The monitor starts the host, and its probes reach it: an answering host is left alone.
  ASSERT_TRUE(WaitForEvent(Events(), "handshake", 30000, 2))
      << "the monitor's probes did not reach the host; events:\n" << EventsText();
  DWORD first_pid = 0;
  ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &first_pid));
  EXPECT_EQ(1, CountEvents(Events(), "process"));

  // The hang: the file appears, the host notices it; once it has, the file goes again so that the
  // host started next does not hang too.
  HANDLE file = CreateFileA(hang_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << "cannot create " << hang_file;
  CloseHandle(file);
  const DWORD hung_at = GetTickCount();
  ASSERT_TRUE(WaitForEvent(Events(), "hung", 5000)) << "events:\n" << EventsText();
  ASSERT_TRUE(DeleteFileA(hang_file.c_str()));

  // Two failed probes 5 s apart, a stop request the host ignores for 2 s, the end of its process,
  // a start: a new process answers the monitor's probes again.
  ASSERT_TRUE(WaitForProcessExit(first_pid, 60000))
      << "the hung host's process was not ended; events:\n" << EventsText();
  ASSERT_TRUE(WaitForEvent(Events(), "process", 30000, 2))
      << "the host was not started again; events:\n" << EventsText();
  const int handshakes_before = CountEvents(Events(), "handshake");
  ASSERT_TRUE(WaitForEvent(Events(), "handshake", 30000, handshakes_before + 1))
      << "the restarted host was not probed; events:\n" << EventsText();
  std::printf("hang to answering again: %.1f s (period 5 s, timeout 1 s, 2 failures, stop wait "
              "2 s)\n", (GetTickCount() - hung_at) / 1000.0);
  DWORD second_pid = 0;
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &second_pid));
  EXPECT_NE(first_pid, second_pid);
  EXPECT_GE(CountEvents(Events(), "stop-ignored"), 1) << "the stop request came first";

  // The records: the host ended after it did not stop (error 105), naming its port and process,
  // and then answering again (information 108).
  const std::string port = "L\"" + std::to_string(port_) + "\"";
  EXPECT_TRUE(WaitForChannelLine(offset, {"ReportEventW", ",0xc0000069,"}, 10000))
      << "no record that the hung host was ended";
  EXPECT_TRUE(WaitForChannelLine(offset, {":eventlog:", port}, 1000)) << "no record names the port";
  EXPECT_TRUE(WaitForChannelLine(offset, {":eventlog:", "L\"" + std::to_string(first_pid) + "\""},
                                 1000))
      << "no record names the ended process";
  EXPECT_TRUE(WaitForChannelLine(offset, {"ReportEventW", ",0x4000006c,"}, 15000))
      << "no record that the host answers again";
  // The monitor itself kept running throughout.
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kMonitor));
}

TEST_F(ProbeWine, HostThatNeverPongsIsNotEnded) {
  ASSERT_TRUE(RegisterCore("--ws-port " + std::to_string(port_) + " --no-pong"));
  StartMonitorProbing();
  ASSERT_TRUE(WaitForEvent(Events(), "handshake", 30000, 1)) << "events:\n" << EventsText();
  DWORD pid = 0;
  ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &pid));
  // Four more probes, each of which the host answers with its handshake and never a Pong: judged
  // by its handshake alone, it is never ended.
  ASSERT_TRUE(WaitForEvent(Events(), "handshake", 40000, 5)) << "events:\n" << EventsText();
  DWORD pid_now = 0;
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &pid_now));
  EXPECT_EQ(pid, pid_now);
  EXPECT_EQ(1, CountEvents(Events(), "process"));
}

// The machine policy's values (the key and values the Group Policy templates write) win over the
// local setting's: the local ProbePort names a port nobody listens on and the local period is an
// hour, the policy's port is the host's and its period 5 s, and the host is probed every 5 s. (That
// the record of the settings in force marks the values as the policy's is shown by the settings
// tests: Wine's channel leaves out an information record's text.)
TEST_F(ProbeWine, APolicyValueWinsOverTheLocalSetting) {
  ASSERT_TRUE(RegisterCore("--ws-port " + std::to_string(port_)));
  const unsigned short nobody = FreeLoopbackPort();
  ASSERT_NE(0, nobody);
  ASSERT_NE(port_, nobody);
  ASSERT_TRUE(WriteSetting(kova::switches::kMonitorProbePort.value, port_,
                           kova::switches::kMonitorProbePort.key));
  ASSERT_TRUE(WriteSetting(kova::switches::kMonitorProbePeriod.value, 5,
                           kova::switches::kMonitorProbePeriod.key));
  StartMonitorProbing(nobody, 3600);
  // The first probe comes at once whatever the period; the second 5 s later only with the
  // policy's period.
  EXPECT_TRUE(WaitForEvent(Events(), "handshake", 30000, 3))
      << "the policy's port was not probed at the policy's period; events:\n" << EventsText();
}

}  // namespace
}  // namespace kova_monitor_test
