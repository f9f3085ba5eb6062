// Helpers for the tests that use Wine's real service control manager: running the monitor
// program with its standard output captured, registering the substitute host service, and
// reading and cleaning up the services of the test prefix.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kova_monitor_test {

// The monitor program as built, and the substitute host service, beside the test program.
std::string BuiltMonitorExe();
std::string CoreDoubleExe();

// The monitor as the package lays it out: a copy in a folder under the prefix's
// C:\Program Files, which -install accepts wherever the checkout lies (a build tree under /tmp
// is Z:\tmp\..., a folder that every account may change, where -install rightly refuses).
// PlaceMonitorCopy makes the copy, or refreshes it when the built program differs; false when
// it cannot.
std::string MonitorExe();
bool PlaceMonitorCopy();

struct ProgramRun {
  bool started = false;
  DWORD exit_code = 0;
  std::string out;  // everything written to standard output
  DWORD elapsed_ms = 0;
};

// Runs `"exe" arguments` (the arguments exactly as given, blanks included) with standard
// output going to a pipe, and waits for it to end.
ProgramRun RunProgram(const std::string& exe, const std::string& arguments,
                      DWORD timeout_ms = 60000);

// Current state of a service (0 when it cannot be queried, e.g. it does not exist) and the
// id of its process (0 when none).
DWORD ServiceState(const char* name, DWORD* process_id = nullptr);
bool ServiceExists(const char* name);
// Polls every 20 ms until the service reports `state`; false after `timeout_ms`.
bool WaitForServiceState(const char* name, DWORD state, DWORD timeout_ms);
// Sends a stop control; the error code of ControlService.
DWORD SendStop(const char* name);
DWORD StartByName(const char* name);
DWORD StartTypeOf(const char* name);
bool SetStartType(const char* name, DWORD start_type);

struct ServiceConfig {
  DWORD service_type = 0, start_type = 0, error_control = 0, tag_id = 0;
  std::string binary_path, load_order_group, dependencies, start_name, display_name, description;
};
bool ReadServiceConfig(const char* name, ServiceConfig& config);

// Registers the substitute host service as `name` (own process, demand start) with the given
// arguments after its quoted path.
bool RegisterCoreDouble(const std::string& arguments, const char* name = "KOVAWsCoreSvr",
                        DWORD start_type = SERVICE_DEMAND_START);

// Ends the service's process if it has one, and deletes the service; true once it is gone.
bool RemoveServiceForTest(const char* name);
// A deleted service stays, marked for deletion, until its process has let go of it: polls every
// 20 ms until it cannot be opened; false after `timeout_ms`.
bool WaitForServiceGone(const char* name, DWORD timeout_ms);

// Waits for a process to end; true when it has ended within `timeout_ms`.
bool WaitForProcessExit(DWORD process_id, DWORD timeout_ms);
// Full image path of a running process ("" when it cannot be read).
std::string ProcessImagePath(DWORD process_id);

// Lines of the substitute service's events file that end with " <event>".
int CountEvents(const std::string& events_path, const std::string& event);
// Polls the events file every 20 ms until it holds `count` such lines; false after `timeout_ms`.
bool WaitForEvent(const std::string& events_path, const std::string& event, DWORD timeout_ms,
                  int count = 1);

// The file the prefix's services write Wine's eventlog channel to (cmake/wine-prefix.sh): every
// record a service reports, with its ID, type and strings.
constexpr char kChannelFile[] = "C:\\eventlog-channel.txt";
// The lines written to it after byte `offset`.
std::vector<std::string> ChannelLinesAfter(size_t offset);
// Polls it until a line after `offset` carries every one of `texts`; false after `timeout_ms`.
bool WaitForChannelLine(size_t offset, const std::vector<std::string>& texts, DWORD timeout_ms);

// A loopback port that nothing listens on now: bound with port 0, read back, let go. 0 when
// none can be had (Winsock must be started).
unsigned short FreeLoopbackPort();

}  // namespace kova_monitor_test
