// The monitor's settings: optional REG_DWORD values under its service's Parameters key, read
// once when the service starts. One table names every setting with its type, default and
// range; the reader goes through it (and so will anything else that offers the settings).
// A missing key or value means the default. A value out of range is clamped to it, and a value
// of another type or size counts as not set; each such value leaves a note for the records.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kova_monitor {

// Under HKEY_LOCAL_MACHINE.
constexpr wchar_t kParametersKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor\\Parameters";

struct SettingSpec {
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
};
constexpr size_t kSettingCount = 5;

// In the order of Setting. ProbePeriodSeconds 0 switches the probe off; ProbePort 0 (its
// default) means the ports are found from the host's listening sockets. A probe must fit into
// one pause of the watch loop, hence ProbeTimeoutSeconds at most 4; a period shorter than one
// pause cannot be kept, hence at least 5.
inline constexpr SettingSpec kMonitorSettings[kSettingCount] = {
    {"ProbePeriodSeconds", REG_DWORD, 10, 5, 3600, true},
    {"ProbeTimeoutSeconds", REG_DWORD, 3, 1, 4, false},
    {"ProbeFailureThreshold", REG_DWORD, 3, 1, 100, false},
    {"HangStopWaitSeconds", REG_DWORD, 30, 1, 600, false},
    {"ProbePort", REG_DWORD, 0, 1, 65535, true},
};

struct MonitorSettings {
  DWORD values[kSettingCount];
  DWORD Get(Setting s) const { return values[static_cast<size_t>(s)]; }
  // Every setting at its default.
  static MonitorSettings Defaults();
};

// What the reader found wrong with one value.
struct SettingNote {
  enum class Kind { kClamped, kUnreadable };
  Kind kind;
  const SettingSpec* spec;
  DWORD read;        // kClamped: the value found
  DWORD used;        // the value in force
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

// The Parameters key of the local machine (kParametersKey), opened for each read.
class RegistrySettingsStore final : public SettingsStore {
 public:
  LONG Read(const char* name, DWORD& type, std::vector<BYTE>& data) override;
};

// Goes through kMonitorSettings; notes go to `notes` in table order.
MonitorSettings ReadMonitorSettings(SettingsStore& store, std::vector<SettingNote>& notes);

// "ProbePeriodSeconds=10, ProbeTimeoutSeconds=3, ..., ProbePort=none", as the record of the
// settings in force shows them.
std::string SettingsText(const MonitorSettings& settings);

// "1..4" (with "0 or " before it when 0 is taken too).
std::string RangeText(const SettingSpec& spec);

}  // namespace kova_monitor
