// The log folder's access list: built, checked and repaired (see log_folder_acl.h).
#include "log_folder_acl.h"

#include <aclapi.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "win_handle.h"
#include "writer_check.h"

namespace {

using kova_plugin::HandlePtr;
using kova_plugin::LocalPtr;

// A well-known SID as bytes; empty when the system cannot make it.
std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

DWORD AllowedEntrySize(PSID sid) {
  return static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(sid);
}

// The entries of current's list that an administrator gave another account to read the log.
std::vector<const ACCESS_ALLOWED_ACE*> ReadOnlyGrants(PSECURITY_DESCRIPTOR current,
                                                      const std::vector<PSID>& trusted) {
  std::vector<const ACCESS_ALLOWED_ACE*> kept;
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  if (!current || !GetSecurityDescriptorDacl(current, &present, &list, &defaulted) || !list) {
    return kept;
  }
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(list, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE)) continue;
    if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) continue;
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&entry->SidStart);
    if (!IsValidSid(sid) || (entry->Mask & kova::kChangeRights) != 0) continue;
    bool is_trusted = false;  // the trusted accounts get their full-control entry instead
    for (PSID account : trusted) is_trusted = is_trusted || EqualSid(sid, account);
    if (!is_trusted) kept.push_back(entry);
  }
  return kept;
}

}  // namespace

std::vector<unsigned char> LogFolderAcl(PSECURITY_DESCRIPTOR current, PSID self) {
  try {
    std::vector<unsigned char> system = WellKnownSid(WinLocalSystemSid);
    std::vector<unsigned char> admins = WellKnownSid(WinBuiltinAdministratorsSid);
    if (system.empty() || admins.empty()) return {};
    std::vector<PSID> trusted = {system.data(), admins.data()};
    if (self && IsValidSid(self) && !EqualSid(self, system.data()) &&
        !EqualSid(self, admins.data())) {
      trusted.push_back(self);
    }
    const std::vector<const ACCESS_ALLOWED_ACE*> kept = ReadOnlyGrants(current, trusted);

    DWORD size = sizeof(ACL);
    for (PSID sid : trusted) size += AllowedEntrySize(sid);
    for (const ACCESS_ALLOWED_ACE* entry : kept) size += entry->Header.AceSize;
    std::vector<unsigned char> acl(size);
    PACL list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, size, ACL_REVISION)) return {};
    for (PSID sid : trusted) {
      if (!AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, sid)) {
        return {};
      }
    }
    for (const ACCESS_ALLOWED_ACE* entry : kept) {
      if (!AddAce(list, ACL_REVISION, MAXDWORD, const_cast<ACCESS_ALLOWED_ACE*>(entry),
                  entry->Header.AceSize)) {
        return {};
      }
    }
    return acl;
  } catch (...) {  // no memory
    return {};
  }
}

LogFolderAction JudgeLogFolder(PSECURITY_DESCRIPTOR current, PSID self, std::string* why) noexcept {
  // childrenToo: entries that only files and folders made inside inherit count as well, since
  // the log file is made inside.
  kova::WriterCheck check =
      kova::CheckWriters(current, self, kova::kChangeRights, /*childrenToo=*/true);
  *why = std::move(check.why);
  switch (check.verdict) {
    case kova::WriterVerdict::Safe:
      return LogFolderAction::kKeep;
    case kova::WriterVerdict::UntrustedWriter:
    case kova::WriterVerdict::NoAccessList:
      return LogFolderAction::kRepair;
    case kova::WriterVerdict::ForeignOwner:
      break;
  }
  return LogFolderAction::kRefuse;
}

bool LogFileMayStay(const char* path, std::string* why) noexcept {
  why->clear();
  HandlePtr file(CreateFileA(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return true;  // missing (or no file): the next line makes a new one
  }
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD error = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &raw);
  LocalPtr descriptor(raw);
  if (error != ERROR_SUCCESS) return true;  // the lines' own checks decide about this file
  std::vector<unsigned char> self;
  try {
    self = kova::CurrentUserSid();
  } catch (...) {
  }
  return JudgeLogFolder(descriptor.get(), self.empty() ? nullptr : self.data(), why) ==
         LogFolderAction::kKeep;
}

CLogFolderDescriptor::CLogFolderDescriptor() noexcept {
  try {
    const std::vector<unsigned char> self = kova::CurrentUserSid();
    m_acl = LogFolderAcl(nullptr, self.empty() ? nullptr : const_cast<unsigned char*>(self.data()));
  } catch (...) {
    return;
  }
  if (m_acl.empty()) return;
  m_ok =
      InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&m_descriptor, TRUE, reinterpret_cast<PACL>(m_acl.data()), FALSE) &&
      SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
}

bool SecureLogFolder(HANDLE folder, const char* path, LogWhy& why) {
  why[0] = '\0';
  std::vector<unsigned char> self;
  try {
    self = kova::CurrentUserSid();
  } catch (...) {
  }
  PSID self_sid = self.empty() ? nullptr : self.data();
  const auto read = [&](LocalPtr& descriptor) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &raw);
    descriptor.reset(raw);
    if (error != ERROR_SUCCESS) {
      std::snprintf(why, sizeof why, "clog-------GetSecurityInfo(%s) error,GetLastError=0x%08lx",
                    path, error);
    }
    return error == ERROR_SUCCESS;
  };
  LocalPtr descriptor;
  if (!read(descriptor)) return false;
  std::string reason;
  const LogFolderAction action = JudgeLogFolder(descriptor.get(), self_sid, &reason);
  if (action == LogFolderAction::kKeep) return true;
  if (action == LogFolderAction::kRefuse) {
    std::snprintf(why, sizeof why, "clog-------log folder %s: %s: no log is written", path,
                  reason.c_str());
    return false;
  }

  // Others may change the folder: it gets the log folder's own list, set through a second handle
  // to the same (held) folder that may write the list.
  const std::vector<unsigned char> acl = LogFolderAcl(descriptor.get(), self_sid);
  HandlePtr writable(CreateFileA(
      path, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  DWORD error = ERROR_SUCCESS;
  if (acl.empty()) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (writable.get() == INVALID_HANDLE_VALUE) {
    writable.release();
    error = GetLastError();
  } else {
    error = SetSecurityInfo(
        writable.get(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
        reinterpret_cast<PACL>(const_cast<unsigned char*>(acl.data())), nullptr);
  }
  if (error != ERROR_SUCCESS) {
    std::snprintf(why, sizeof why,
                  "clog-------log folder %s: %s: repair failed,error=0x%08lx: no log is written",
                  path, reason.c_str(), error);
    return false;
  }
  // Read back what the folder holds now: only a list that passes the check is trusted.
  if (!read(descriptor)) return false;
  std::string after;
  if (JudgeLogFolder(descriptor.get(), self_sid, &after) != LogFolderAction::kKeep) {
    std::snprintf(why, sizeof why,
                  "clog-------log folder %s: %s: still after the repair: no log is written", path,
                  after.c_str());
    return false;
  }
  std::snprintf(why, sizeof why, "clog-------log folder %s: %s: access list repaired", path,
                reason.c_str());
  return true;
}
