// The access list of the log folder. The log carries what clients send, PINs included, so the
// folder belongs to SYSTEM, the Administrators group and the account the process runs as: full
// control for each, inherited by the files made inside, nothing inherited from above. A
// read-only entry that an administrator added (a support group) is kept.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "log_guard.h"

// The list for a new log folder (current null) or for repairing one: protected from
// inheritance; full control, inherited by files and folders made inside, for SYSTEM, the
// Administrators group and self; then the entries of current's list that are not inherited,
// allow access, name another account and grant none of kova::kChangeRights (read, list,
// traverse). Everything else of current is dropped. Empty when it cannot be built.
std::vector<unsigned char> LogFolderAcl(PSECURITY_DESCRIPTOR current, PSID self);

// What the plug-in does with an existing log folder, decided from its descriptor (owner and
// access list) alone.
enum class LogFolderAction {
  kKeep,    // no account but SYSTEM, Administrators, TrustedInstaller and self may change the
            // folder or what is made in it (read-only entries for others are an administrator's)
  kRepair,  // another account may: the folder gets LogFolderAcl
  kRefuse,  // another account owns it (and could rewrite any list), or it cannot be vouched for
};
// *why names the owner, or the account and the rights, that decided; empty for kKeep.
LogFolderAction JudgeLogFolder(PSECURITY_DESCRIPTOR current, PSID self, std::string* why) noexcept;

// Whether the log file at path may take more lines: true when it is missing or no account but the
// trusted ones may change it (as JudgeLogFolder keeps it). False, with why, for a file made while
// the folder was open to others (its own entries, or its owner, let another account in): it is
// set aside by a rotation before the next line. Opened without following a link.
bool LogFileMayStay(const char* path, std::string* why) noexcept;

// The security attributes CreateDirectoryA makes the log folder with: LogFolderAcl(nullptr, the
// process's account), protected.
class CLogFolderDescriptor {
 public:
  CLogFolderDescriptor() noexcept;
  CLogFolderDescriptor(const CLogFolderDescriptor&) = delete;
  CLogFolderDescriptor& operator=(const CLogFolderDescriptor&) = delete;
  // Null when the descriptor could not be built.
  SECURITY_ATTRIBUTES* attributes() noexcept { return m_ok ? &m_attributes : nullptr; }

 private:
  std::vector<unsigned char> m_acl;
  SECURITY_DESCRIPTOR m_descriptor = {};
  SECURITY_ATTRIBUTES m_attributes = {};
  bool m_ok = false;
};

// Checks the held log folder (a handle with READ_CONTROL; path names the same folder) and, when
// an account outside SYSTEM, Administrators and the process's own may change it or what is made
// in it, repairs its list to LogFolderAcl. False, with why, when the folder's owner is another
// account (who could rewrite the list at any time), or the list cannot be read or repaired. True
// otherwise; why then names the repair that was made, or is empty.
bool SecureLogFolder(HANDLE folder, const char* path, LogWhy& why);
