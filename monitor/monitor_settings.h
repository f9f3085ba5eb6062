// The monitor's settings: optional REG_DWORD values, read once when the service starts, first
// from the machine policy (HKLM\SOFTWARE\Policies\KOVA\Monitor, 64-bit view), then from its
// service's Parameters key, the local setting: a value set by policy wins. The machine switch
// table (common/machine_switches.h) names every setting with its default and range, and the
// Group Policy templates are held to it; the reader goes through it.
// A missing key or value means the default. A value out of range is clamped to it, and a value
// of another type or size counts as not set; each such value leaves a note for the records.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "machine_switches.h"

namespace kova_monitor {

// Under HKEY_LOCAL_MACHINE.
constexpr wchar_t kParametersKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor\\Parameters";
constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\KOVA\\Monitor";

struct SettingRow {
  const char* name;
  DWORD type;           // the registry type the value must have
  DWORD default_value;  // when not set (or unreadable)
  DWORD minimum;        // a value below is raised to it ...
  DWORD maximum;        // ... one above is lowered to it
  bool zero_allowed;    // 0 is taken as it is (it switches something off)
};

enum class Setting {
  kProbePeriodSeconds,
  kProbeTimeoutSeconds,
  kProbeFailureThreshold,
  kHangStopWaitSeconds,
  kProbePort,
  kRestartBackoff,
};
constexpr size_t kSettingCount = 6;

constexpr SettingRow FromSwitch(const kova::switches::MachineSwitch& row) {
  return {row.value,   REG_DWORD,   row.defaultValue,
          row.minimum, row.maximum, row.zero != kova::switches::Zero::kNumber};
}

// In the order of Setting, from the machine switch table. ProbePeriodSeconds 0 switches the probe
// off; ProbePort 0 (its default) means the ports are found from the host's listening sockets. A
// probe must fit into one pause of the watch loop, hence ProbeTimeoutSeconds at most 4; a period
// shorter than one pause cannot be kept, hence at least 5. RestartBackoff 1 (its default) backs
// off restarting a host that keeps failing soon after its starts; 0 restarts it every 5 s.
inline constexpr SettingRow kMonitorSettings[kSettingCount] = {
    FromSwitch(kova::switches::kMonitorProbePeriod),
    FromSwitch(kova::switches::kMonitorProbeTimeout),
    FromSwitch(kova::switches::kMonitorProbeFailureThreshold),
    FromSwitch(kova::switches::kMonitorHangStopWait),
    FromSwitch(kova::switches::kMonitorProbePort),
    FromSwitch(kova::switches::kMonitorRestartBackoff),
};

struct MonitorSettings {
  DWORD values[kSettingCount];
  bool from_policy[kSettingCount];  // the value in force was set by the machine policy
  DWORD Get(Setting s) const { return values[static_cast<size_t>(s)]; }
  // Every setting at its default.
  static MonitorSettings Defaults();
};

// What the reader found wrong with one value.
struct SettingNote {
  enum class Kind { kClamped, kUnreadable };
  Kind kind;
  const SettingRow* row;
  DWORD read;        // kClamped: the value found
  DWORD used;        // the value in force
  bool policy;       // the value was the machine policy's (else the local setting's)
  std::string what;  // kUnreadable: what was found ("type REG_SZ (1)", "error 0x00000005 ...")
};

// Where the values come from: the registry, or a test's table.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value `name`: ERROR_SUCCESS with its type and bytes, ERROR_FILE_NOT_FOUND when it (or
  // the key) is not there, or another error when it could not be read.
  virtual LONG Read(const char* name, DWORD& type, std::vector<BYTE>& data) = 0;
};

// A key of the local machine (kParametersKey, or kPolicyKey), opened for each read in the 64-bit
// view, where administrators and the package write it also for this 32-bit program.
class RegistrySettingsStore final : public SettingsStore {
 public:
  explicit RegistrySettingsStore(const wchar_t* key = kParametersKey) : m_key(key) {}
  LONG Read(const char* name, DWORD& type, std::vector<BYTE>& data) override;

 private:
  const wchar_t* m_key;
};

// Goes through kMonitorSettings, each value from `policy` where it is there and from `local`
// otherwise; notes go to `notes` in table order. Without `policy`, `local` alone.
MonitorSettings ReadMonitorSettings(SettingsStore& policy, SettingsStore& local,
                                    std::vector<SettingNote>& notes);
MonitorSettings ReadMonitorSettings(SettingsStore& local, std::vector<SettingNote>& notes);

// "ProbePeriodSeconds=10, ProbeTimeoutSeconds=3 (policy), ..., ProbePort=none", as the record of
// the settings in force shows them: a value the policy set is marked so.
std::string SettingsText(const MonitorSettings& settings);

// "1..4" (with "0 or " before it when 0 is taken too).
std::string RangeText(const SettingRow& row);

}  // namespace kova_monitor
