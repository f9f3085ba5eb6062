// Every machine switch of the components, in one table: the registry key under HKLM, the value's
// name and type, its default and range, and how the Group Policy templates show it. The
// components read their switches' names through these rows, and the templates in
// policy/PolicyDefinitions are held to this table by a test, so that a switch cannot be renamed
// or given another range in one place only.
//
// Machine policy lives in the 64-bit registry view: a 32-bit component reads it with
// KEY_WOW64_64KEY.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova {
namespace switches {

enum class Component {
  kSkfShim,          // tvr6142_q8207_gm: read when an application first calls an export
  kWebSocketPlugin,  // kova_websocket: read when the host loads the plug-in
  kMonitor,          // KOVAWsSvrMonitor: read when the monitor starts
};

// The registry type of the value, and the control the templates show for it.
enum class Kind {
  kText,            // REG_SZ, a text box
  kNumber,          // REG_DWORD, a decimal number box with minimum and maximum
  kEnabledDisabled, // REG_DWORD written by the policy's own state: enabled `maximum`, disabled
                    // `minimum`
  kCheckBox,        // REG_DWORD, a check box: checked `maximum`, cleared `minimum`
};

// What a value of 0 means, where it is not an ordinary number of the range.
enum class Zero {
  kNumber,  // 0 is a number like any other (or outside the range)
  kOff,     // 0 switches the feature off
  kNotSet,  // 0 stands for "not set": the component works without the value
};

struct MachineSwitch {
  Component component;
  const char* policy;  // the policy's name in kova.admx
  const char* key;     // under HKEY_LOCAL_MACHINE
  const char* value;   // the value's name
  Kind kind;
  std::uint32_t defaultValue;  // numbers: the component's default (text: none, 0)
  std::uint32_t minimum;       // numbers: smallest value the component takes besides `zero`
  std::uint32_t maximum;       // numbers: largest; text: the longest value in characters
  Zero zero;
};

inline constexpr char kShimPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\SkfShim";
inline constexpr char kPluginPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\WebSocket";
inline constexpr char kMonitorPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\Monitor";

// The shim's trace file. `%p` in it becomes the process id; nothing else is expanded. The shim
// takes a name of up to 1023 bytes.
inline constexpr MachineSwitch kShimTraceFile{Component::kSkfShim, "ShimTraceFile",
                                              kShimPolicyKey, "TraceFile", Kind::kText, 0, 0,
                                              1023, Zero::kNumber};
// Whether the plug-in's log shows request and answer bodies: 1 yes (the default), 0 only their
// length and MD5. Any value but 1 keeps bodies out.
inline constexpr MachineSwitch kPluginLogBodies{Component::kWebSocketPlugin, "PluginLogBodies",
                                                kPluginPolicyKey, "LogBodies",
                                                Kind::kEnabledDisabled, 1, 0, 1, Zero::kOff};
// The monitor's liveness probe and its restarts. A probe must fit into one 5 s pause of the
// monitor's watch loop: at most 4 s for one, a period of at least 5 s (or 0, off).
inline constexpr MachineSwitch kMonitorProbePeriod{
    Component::kMonitor, "MonitorProbePeriod", kMonitorPolicyKey, "ProbePeriodSeconds",
    Kind::kNumber, 10, 5, 3600, Zero::kOff};
inline constexpr MachineSwitch kMonitorProbeTimeout{
    Component::kMonitor, "MonitorProbeTimeout", kMonitorPolicyKey, "ProbeTimeoutSeconds",
    Kind::kNumber, 3, 1, 4, Zero::kNumber};
inline constexpr MachineSwitch kMonitorProbeFailureThreshold{
    Component::kMonitor, "MonitorProbeFailureThreshold", kMonitorPolicyKey,
    "ProbeFailureThreshold", Kind::kNumber, 3, 1, 100, Zero::kNumber};
inline constexpr MachineSwitch kMonitorHangStopWait{
    Component::kMonitor, "MonitorHangStopWait", kMonitorPolicyKey, "HangStopWaitSeconds",
    Kind::kNumber, 30, 1, 600, Zero::kNumber};
// 0: no port configured, the host's listening ports are discovered.
inline constexpr MachineSwitch kMonitorProbePort{Component::kMonitor, "MonitorProbePort",
                                                 kMonitorPolicyKey, "ProbePort", Kind::kNumber,
                                                 0, 1, 65535, Zero::kNotSet};
// 1: a host that keeps failing is restarted with back-off; 0: every 5 s for ever.
inline constexpr MachineSwitch kMonitorRestartBackoff{
    Component::kMonitor, "MonitorRestartBackoff", kMonitorPolicyKey, "RestartBackoff",
    Kind::kCheckBox, 1, 0, 1, Zero::kOff};

// The whole table, in the order the templates list the policies.
inline constexpr const MachineSwitch* kMachineSwitches[] = {
    &kShimTraceFile,        &kPluginLogBodies,     &kMonitorProbePeriod,
    &kMonitorProbeTimeout,  &kMonitorProbeFailureThreshold, &kMonitorHangStopWait,
    &kMonitorProbePort,     &kMonitorRestartBackoff,
};
inline constexpr std::size_t kMachineSwitchCount =
    sizeof kMachineSwitches / sizeof kMachineSwitches[0];

// The smallest value a template's number box takes: 0 too where 0 means off or not set.
constexpr std::uint32_t TemplateMinimum(const MachineSwitch& row) {
  return row.zero == Zero::kNumber ? row.minimum : 0;
}

// Every policy writes only under SOFTWARE\Policies\KOVA\.
constexpr bool StartsWith(const char* text, const char* head) {
  for (; *head != '\0'; ++text, ++head) {
    if (*text != *head) return false;
  }
  return true;
}
constexpr bool AllUnderPolicyRoot() {
  for (const MachineSwitch* row : kMachineSwitches) {
    if (!StartsWith(row->key, "SOFTWARE\\Policies\\KOVA\\")) return false;
  }
  return true;
}
static_assert(AllUnderPolicyRoot(), "a machine switch outside SOFTWARE\\Policies\\KOVA\\");

constexpr bool DefaultsInRange() {
  for (const MachineSwitch* row : kMachineSwitches) {
    if (row->kind == Kind::kText) continue;
    const bool zeroDefault = row->defaultValue == 0 && row->zero != Zero::kNumber;
    if (!zeroDefault && (row->defaultValue < row->minimum || row->defaultValue > row->maximum)) {
      return false;
    }
  }
  return true;
}
static_assert(DefaultsInRange(), "a machine switch's default outside its range");

}  // namespace switches
}  // namespace kova
