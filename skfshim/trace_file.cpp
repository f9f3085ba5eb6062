// The trace file's names, its no-follow open with the checks of the handle, its protected list,
// and its size limit.
#include "trace_file.h"

#include <sddl.h>

#include <cstring>

#include "trace_text.h"

namespace skf {
namespace trace {

namespace {

ULONG64 g_limitForTest = 0;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpper(const char* text, std::size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// True when a path element names a DOS device wherever it stands: CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$, also with an extension or trailing spaces ("nul.txt", "COM1 ").
bool IsDeviceName(const char* element, std::size_t length) {
  std::size_t base = 0;
  while (base < length && element[base] != '.') ++base;
  while (base > 0 && element[base - 1] == ' ') --base;
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameUpper(element, base, name)) return true;
  }
  if (base == 4 && (SameUpper(element, 3, "COM") || SameUpper(element, 3, "LPT"))) {
    return element[3] >= '0' && element[3] <= '9';
  }
  return false;
}

}  // namespace

const char* RefusedPathReason(const char* path) noexcept {
  if (path == nullptr || path[0] == '\0') return "the name is empty";
  if (path[0] == '\\' && path[1] == '\\') {
    if (path[2] == '.' || path[2] == '?') {
      return "device and \\\\?\\ names (pipes, devices, \\\\?\\UNC, \\\\?\\GLOBALROOT) are not "
             "taken";
    }
    return "a remote path is not taken";
  }
  const char drive = Upper(path[0]);
  if (drive < 'A' || drive > 'Z' || path[1] != ':' || path[2] != '\\') {
    return "only a full path on a drive (X:\\...) is taken";
  }
  const char* element = path + 3;
  for (const char* p = element;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '\0') {
      if (IsDeviceName(element, static_cast<std::size_t>(p - element))) {
        return "a device name (CON, NUL, COM1, ...) is not taken";
      }
      if (c == '\0') break;
      element = p + 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return "the name holds a control byte";
    if (c == '/') return "the name must use backslashes";
    if (c == ':') return "a stream name (':') is not taken";
    if (std::strchr("*?\"<>|", static_cast<char>(c)) != nullptr) {
      return "the name holds a wildcard or a reserved character";
    }
  }
  if (path[std::strlen(path) - 1] == '\\') return "the name is a folder";
  return nullptr;
}

bool BuildNewFileSddl(const char* userSid, char* out, std::size_t room) noexcept {
  if (userSid == nullptr || out == nullptr) return false;
  // A SID string: "S-1-" and then digits and dashes only.
  if (std::strncmp(userSid, "S-1-", 4) != 0 || userSid[4] == '\0') return false;
  for (const char* p = userSid + 4; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '-') return false;
  }
  // P: protected, nothing inherited from the folder. FA: full control.
  constexpr char kHead[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;";
  const std::size_t sidLength = std::strlen(userSid);
  const std::size_t need = sizeof kHead - 1 + sidLength + 2;  // ")" and the terminator
  if (need > room) return false;
  std::memcpy(out, kHead, sizeof kHead - 1);
  std::memcpy(out + sizeof kHead - 1, userSid, sidLength);
  out[need - 2] = ')';
  out[need - 1] = '\0';
  return true;
}

bool CurrentUserSid(char* out, std::size_t room) noexcept {
  kova::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  if (!GetTokenInformation(token.get(), TokenUser, user, sizeof user, &needed)) return false;
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) return false;
  const kova::UniqueLocal owned(text);
  const std::size_t length = std::strlen(text);
  if (length + 1 > room) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

void SetTraceFileLimitForTest(ULONG64 limit) noexcept { g_limitForTest = limit; }

bool TraceFile::Open(const char* path, const char** why, DWORD* error) noexcept {
  *error = 0;
  m_file.reset();
  m_stopped = false;
  if ((*why = RefusedPathReason(path)) != nullptr) return false;
  const char root[] = {path[0], ':', '\\', '\0'};
  if (GetDriveTypeA(root) == DRIVE_REMOTE) {
    *why = "the drive is a network drive";
    return false;
  }

  // A link among the folders on the way (a junction, a mount point, a symbolic link) would be
  // followed by the open: refused, element by element. The open below then takes the name's own
  // element as itself.
  char folder[1024];
  for (const char* p = path + 3; *p != '\0'; ++p) {
    if (*p != '\\') continue;
    const std::size_t length = static_cast<std::size_t>(p - path);
    if (length >= sizeof folder) break;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *why = "a folder on its way is a link (reparse point)";
      return false;
    }
  }

  // A file the trace creates is readable and writable by its user, SYSTEM and Administrators
  // only, whatever the folder would pass on.
  char sid[SECURITY_MAX_SID_SIZE * 4];
  char sddl[sizeof sid + 64];
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!CurrentUserSid(sid, sizeof sid) || !BuildNewFileSddl(sid, sddl, sizeof sddl) ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    *error = GetLastError();
    *why = "the access list of a new file cannot be made";
    return false;
  }
  const kova::UniqueLocal ownedDescriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, /*bInheritHandle=*/FALSE};

  // A reparse point at the name (a junction, a symbolic link) is opened itself, never followed.
  kova::UniqueFile file(
      CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr));
  if (!file.valid()) {
    *error = GetLastError();
    *why = "it cannot be opened";
    return false;
  }
  // Trust the handle, not the name: what was opened must be a plain file on a disk, with no
  // other name that could be a protected file's.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    *why = "it is not a file on a disk";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    *error = GetLastError();
    *why = "its kind cannot be read";
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *why = "it is a link (reparse point)";
    return false;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *why = "it is not a plain file";
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    *why = "it has more than one name (hard links)";
    return false;
  }
  m_size = (ULONG64{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  m_limit = g_limitForTest != 0 ? g_limitForTest : kTraceFileLimit;
  m_file = std::move(file);
  return true;
}

void TraceFile::Append(const char* text, DWORD length) noexcept {
  if (m_stopped || !m_file.valid()) return;
  if (m_size + length > m_limit) {
    m_stopped = true;
    TraceLine line;
    line.Text("trace stopped: the file reached its size limit of ");
    line.Decimal(m_limit);
    line.Text(" bytes; the calls after this line are not traced");
    line.End();
    AppendAlways(line.data(), static_cast<DWORD>(line.size()));
    return;
  }
  AppendAlways(text, length);
}

void TraceFile::AppendAlways(const char* text, DWORD length) noexcept {
  if (!m_file.valid()) return;
  DWORD written = 0;
  if (WriteFile(m_file.get(), text, length, &written, nullptr)) m_size += written;
}

}  // namespace trace
}  // namespace skf
