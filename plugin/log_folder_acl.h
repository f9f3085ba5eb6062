// The access lists of the folders of the log's path. The log carries what clients send, PINs
// included, so the log folder itself belongs to SYSTEM, the Administrators group and the account
// the process runs as: full control for each, inherited by the files made inside, nothing
// inherited from above; a read-only entry that an administrator added (a support group) is kept.
// The folders above it (C:\KOVAROOT, KOVAlog) are shared with other programs, like the drive
// root: anyone may add a folder of their own there, but only the trusted accounts may delete,
// rename or re-permission what is there.
#pragma once

#include <windows.h>

#include <vector>

#include "log_why.h"
#include "writer_check.h"

// The list for a new log folder (current null) or for repairing one: protected from
// inheritance; full control, inherited by files and folders made inside, for SYSTEM, the
// Administrators group and self; then the entries of current's list that are not inherited,
// are plain allowed entries, name another account that is no broad group (see JudgeLogFolder)
// and grant none of kova::kChangeRights (read, list, traverse). Everything else of current is
// dropped. Empty when it cannot be built.
std::vector<unsigned char> LogFolderAcl(PSECURITY_DESCRIPTOR current, PSID self);

// What the plug-in does with an existing folder of the log's path, decided from its descriptor
// (owner and access list) alone.
enum class LogFolderAction {
  kKeep,    // no account but SYSTEM, Administrators, TrustedInstaller and self may change the
            // folder or what is made in it (read-only entries for others are an administrator's)
  kRepair,  // another account may: the folder gets LogFolderAcl
  kRefuse,  // another account owns it (and could rewrite any list), or it cannot be vouched for
};
// The log folder itself. Besides kRepair for an account that may change it, kRepair also when
// its list holds an entry inherited from above, lets a broad group (Everyone, Authenticated
// Users, Users, Interactive, Anonymous, Guests) read, or holds an allowed entry of another form
// than the plain one (LogFolderAcl keeps none of these). *why names the owner, or the account and
// the rights, or the entry that decided; empty for kKeep.
LogFolderAction JudgeLogFolder(PSECURITY_DESCRIPTOR current, PSID self, LogWhy* why) noexcept;

using kova::kFolderAboveRights;

// The list for a new folder above the log folder (current null) or for repairing one, modelled on
// a drive root's and protected from inheritance: full control, inherited, for SYSTEM, the
// Administrators group and self; read and traverse, inherited, for Users; add a folder (this
// folder only) for Authenticated Users; full control for CREATOR OWNER, inherit-only (who makes a
// folder there owns it). Then, of current's explicit or inherited deny entries, a copy that is not
// inherited (first), and of its plain allowed entries for other accounts, a copy that is not
// inherited and whose rights lose kFolderAboveRights: what they could read or add stays. Entries
// that the model already covers, entries of the trusted accounts and allowed entries of another
// form are dropped. Empty when it cannot be built.
std::vector<unsigned char> AboveFolderAcl(PSECURITY_DESCRIPTOR current, PSID self);

// A folder above the log folder: kKeep when no account outside the trusted ones may use
// kFolderAboveRights on it, kRepair (to AboveFolderAcl) when one may, kRefuse when another account
// owns it or it cannot be vouched for. *why as for JudgeLogFolder.
LogFolderAction JudgeAboveFolder(PSECURITY_DESCRIPTOR current, PSID self, LogWhy* why) noexcept;

// Which folder of the log's path a folder is.
enum class LogFolderRole {
  kAbove,  // C:\KOVAROOT, KOVAlog: AboveFolderAcl, JudgeAboveFolder
  kLeaf,   // the log folder: LogFolderAcl, JudgeLogFolder
};

// Whether the log file at path may take more lines: true when it is missing or no account but the
// trusted ones may change it (as JudgeLogFolder keeps it). False, with why, for a file made while
// the folder was open to others (its own entries, or its owner, let another account in): it is
// set aside by a rotation before the next line. Opened without following a link.
bool LogFileMayStay(const char* path, LogWhy* why) noexcept;

// The security attributes CreateDirectoryA makes a folder of the log's path with: the role's list
// for a new folder (LogFolderAcl or AboveFolderAcl of nullptr and the process's account),
// protected.
class CLogFolderDescriptor {
 public:
  explicit CLogFolderDescriptor(LogFolderRole role) noexcept;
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

// Checks a held folder of the log's path (a handle with READ_CONTROL; path names the same folder)
// by its role's judgement and, where it says kRepair, sets the role's list and reads it back.
// False, with why, when the folder's owner is another account (who could rewrite the list at any
// time), or the list cannot be read or repaired. True otherwise; why then names the repair that
// was made, or is empty.
bool SecureLogFolder(HANDLE folder, const char* path, LogFolderRole role, LogWhy& why) noexcept;
