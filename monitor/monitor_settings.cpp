// Reading the monitor's settings through the one table (see monitor_settings.h).
#include "monitor_settings.h"

#include <cstdio>
#include <cstring>
#include <new>


namespace kova_monitor {

namespace {

std::string Number(DWORD value) { return std::to_string(static_cast<unsigned long>(value)); }

// Types 0 to 7 are named by indexing with their registry constant, and REG_QWORD is checked apart.
// For example, 1 gives "type REG_SZ (1)".
std::string TypeText(DWORD type) {
  static const char* const kNames[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY",
                                       "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK",
                                       "REG_MULTI_SZ"};
  const char* name = type < sizeof kNames / sizeof kNames[0] ? kNames[type]
                     : type == REG_QWORD                      ? "REG_QWORD"
                                                              : "an unknown type";
  return "type " + std::string(name) + " (" + Number(type) + ")";
}

std::string ErrorText(LONG error) {
  char text[24];
  // 24 chars hold "error 0x" plus eight hex digits and the terminator. For example, 5 gives "error
  // 0x00000005".
  std::snprintf(text, sizeof text, "error 0x%08lx", static_cast<unsigned long>(error));
  return text;
}

// A store with nothing in it: no policy.
class EmptyStore final : public SettingsStore {
 public:
  // Stands in for the policy when only a local store is given. Every read reports not found, so
  // each value falls through to `local`.
  LONG Read(const char*, DWORD&, std::vector<BYTE>&) override { return ERROR_FILE_NOT_FOUND; }
};

}  // namespace

MonitorSettings MonitorSettings::Defaults() {
  MonitorSettings settings{};
  // The `{}` leaves every from_policy flag false; only values come from the table.
  for (size_t i = 0; i < kSettingCount; ++i) settings.values[i] = kMonitorSettings[i].default_value;
  return settings;
}

LONG RegistrySettingsStore::Read(const char* name, DWORD& type, std::vector<BYTE>& data) {
  HKEY key = nullptr;
  // The key is opened again for each value. A missing key returns ERROR_FILE_NOT_FOUND, which the
  // reader treats as not set.
  LONG error =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (error != ERROR_SUCCESS) return error;
  // A setting is a few bytes: a larger value is read only as far as its type and size.
  BYTE buffer[16];
  DWORD size = sizeof buffer;
  error = RegQueryValueExA(key, name, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  // The type is still filled in on ERROR_MORE_DATA, so an oversized value can be named in its
  // note.
  if (error == ERROR_MORE_DATA) {
    data.assign(sizeof buffer + 1, 0);  // too long for any setting: its size says so
    return ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS) return error;
  // An allocation failure becomes a registry-style error, which the reader records as an
  // unreadable value with the default used.
  try {
    data.assign(buffer, buffer + size);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

MonitorSettings ReadMonitorSettings(SettingsStore& local, std::vector<SettingNote>& notes) {
  EmptyStore no_policy;
  return ReadMonitorSettings(no_policy, local, notes);
}

MonitorSettings ReadMonitorSettings(SettingsStore& policy, SettingsStore& local,
                                    std::vector<SettingNote>& notes) {
  // Every `continue` below leaves the default in place for that setting.
  MonitorSettings settings = MonitorSettings::Defaults();
  for (size_t i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kMonitorSettings[i];
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // A value the policy holds wins, usable or not: one it cannot use gives the default, never
    // the local setting the policy was meant to override.
    bool from_policy = true;
    LONG error = policy.Read(row.name, type, data);
    if (error == ERROR_FILE_NOT_FOUND) {
      from_policy = false;
      error = local.Read(row.name, type, data);
    }
    if (error == ERROR_FILE_NOT_FOUND) continue;  // not set: the default
    // This is set even when the value proves unusable, so SettingsText marks the default then in
    // force as "(policy)".
    settings.from_policy[i] = from_policy;
    if (error != ERROR_SUCCESS) {
      notes.push_back({SettingNote::Kind::kUnreadable, &row, 0, row.default_value, from_policy,
                       ErrorText(error)});
      continue;
    }
    // A wrong type gives, for example, "type REG_SZ (1)". The right type with the wrong size adds
    // the size, as in "type REG_DWORD (4) of 2 bytes".
    if (type != row.type || data.size() != sizeof(DWORD)) {
      std::string what = TypeText(type);
      if (type == row.type) what += " of " + Number(static_cast<DWORD>(data.size())) + " bytes";
      notes.push_back(
          {SettingNote::Kind::kUnreadable, &row, 0, row.default_value, from_policy, what});
      continue;
    }
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    DWORD used = value;
    // Zero skips the clamping only on rows that allow it. On a 1..4 row, 9 is lowered to 4 and a
    // clamped note records read 9, used 4.
    if (!(value == 0 && row.zero_allowed)) {
      if (used < row.minimum) used = row.minimum;
      if (used > row.maximum) used = row.maximum;
    }
    if (used != value) {
      notes.push_back({SettingNote::Kind::kClamped, &row, value, used, from_policy, ""});
    }
    settings.values[i] = used;
  }
  return settings;
}

std::string RangeText(const SettingRow& row) {
  // Minimum 1 and maximum 4 give "1..4", or "0 or 1..4" when zero is allowed.
  return (row.zero_allowed ? "0 or " : "") + Number(row.minimum) + ".." + Number(row.maximum);
}

std::string SettingsText(const MonitorSettings& settings) {
  std::string text;
  for (size_t i = 0; i < kSettingCount; ++i) {
    if (i) text += ", ";
    text += kMonitorSettings[i].name;
    text += '=';
    const DWORD value = settings.values[i];
    // Only these three settings turn 0 into words; any other value, a 0 of another setting
    // included, prints as a plain number.
    if (static_cast<Setting>(i) == Setting::kProbePort && value == 0) {
      text += "none (the host's listening ports)";
    } else if (static_cast<Setting>(i) == Setting::kProbePeriodSeconds && value == 0) {
      text += "0 (the probe is off)";
    } else if (static_cast<Setting>(i) == Setting::kRestartBackoff && value == 0) {
      text += "0 (a restart every 5 s, no back-off)";
    } else {
      text += Number(value);
    }
    if (settings.from_policy[i]) text += " (policy)";
  }
  return text;
}

}  // namespace kova_monitor
