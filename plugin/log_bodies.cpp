// Machine policy over the bodies in the log (see log_bodies.h).
#include "log_bodies.h"

#include <atomic>
#include <cstdio>

#include "clog.h"
#include "machine_switches.h"
#include "md5.h"

namespace {

// The policy's key and value, from the table of machine switches.
constexpr const kova::switches::MachineSwitch& kPolicy = kova::switches::kPluginLogBodies;
constexpr const char* kPolicyKey = kPolicy.key;
constexpr const char* kPolicyValue = kPolicy.value;

// Lines of the policy's read name the routine that callers know.
#define POLICY_LOG(level, ...) \
  clog_write((level), CLOG_SOURCE_FILE, __LINE__, "LoadLogBodiesPolicy", __VA_ARGS__)

INIT_ONCE g_loaded = INIT_ONCE_STATIC_INIT;
std::atomic<LogBodiesMode> g_mode{LogBodiesMode::kLogged};

BOOL CALLBACK Load(PINIT_ONCE, PVOID, PVOID*) {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  HKEY key = nullptr;
  // The 64-bit view also from the 32-bit build, where the policy is written.
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPolicyKey, /*ulOptions=*/0,
                                 KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (status == ERROR_SUCCESS) {
    // RRF_RT_ANY: a value of another type is read (and refused) rather than reported as missing.
    status =
        RegGetValueA(key, nullptr, kPolicyValue, RRF_RT_ANY | RRF_NOEXPAND, &type, &value, &size);
    RegCloseKey(key);
  }
  const bool whole = status != ERROR_SUCCESS || (type == REG_DWORD && size == sizeof value);
  const LogBodiesMode mode = DecideLogBodies(whole ? status : ERROR_INVALID_DATA, type, value);
  g_mode.store(mode);
  const char* in_force = mode == LogBodiesMode::kLogged
                             ? "request and answer bodies are logged"
                             : "request and answer bodies are replaced by their length and md5";
  if (status == ERROR_FILE_NOT_FOUND) {
    POLICY_LOG(CLOG_TRACE, "%s not set (default %lu): %s", kPolicyValue,
               static_cast<unsigned long>(kPolicy.defaultValue), in_force);
  } else if (status == ERROR_SUCCESS && whole && type == REG_DWORD) {
    POLICY_LOG(CLOG_TRACE, "%s=%lu: %s", kPolicyValue, static_cast<unsigned long>(value),
               in_force);
  } else {
    POLICY_LOG(CLOG_WARN, "%s cannot be read (type %lu, error 0x%08lx): %s", kPolicyValue,
               static_cast<unsigned long>(type), static_cast<unsigned long>(status), in_force);
  }
  return TRUE;
}

}  // namespace

LogBodiesMode DecideLogBodies(LSTATUS status, DWORD type, DWORD value) noexcept {
  if (status == ERROR_FILE_NOT_FOUND) return LogBodiesMode::kLogged;
  // Enabled writes the row's maximum; the default logs bodies as enabled does.
  static_assert(kPolicy.defaultValue == kPolicy.maximum, "LogBodies' default logs bodies");
  if (status == ERROR_SUCCESS && type == REG_DWORD && value == kPolicy.maximum) {
    return LogBodiesMode::kLogged;
  }
  return LogBodiesMode::kDigestOnly;
}

void LoadLogBodiesPolicy() noexcept { InitOnceExecuteOnce(&g_loaded, Load, nullptr, nullptr); }

LogBodiesMode LogBodiesInForce() noexcept { return g_mode.load(); }

std::string LogDigestMarker(const char* text, std::size_t length) {
  unsigned char digest[16];
  // Outside texts come from frames and buffers whose length fits 32 bits.
  MD5Digest(text, static_cast<unsigned int>(length), digest);
  char marker[80];
  int at = std::snprintf(marker, sizeof marker, "[cut: %llu bytes, md5 ",
                         static_cast<unsigned long long>(length));
  for (unsigned char byte : digest) {
    marker[at++] = "0123456789abcdef"[byte >> 4];
    marker[at++] = "0123456789abcdef"[byte & 0x0F];
  }
  marker[at++] = ']';
  return std::string(marker, static_cast<std::size_t>(at));
}

CLogBodyText::CLogBodyText(const char* text, std::size_t length) noexcept
    : CLogBodyText(text, length, LogBodiesInForce() == LogBodiesMode::kLogged) {}

CLogBodyText::CLogBodyText(const char* text, std::size_t length, bool logged) noexcept
    : m_safe(logged ? text : nullptr), m_text(m_safe.c_str()) {
  if (logged || !text) return;
  try {
    m_marker = LogDigestMarker(text, length);
    m_text = m_marker.c_str();
  } catch (...) {
    m_text = "(unprintable)";
  }
}
