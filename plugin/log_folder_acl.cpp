// The log folder's access list: built, checked and repaired (see log_folder_acl.h).
#include "log_folder_acl.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "log_open.h"
#include "unique_resource.h"
#include "writer_check.h"

namespace {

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

// What generic rights mean on files and folders.
ACCESS_MASK FileRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

std::string Hex(unsigned long value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
  return text;
}

// The trusted accounts (kova::IsTrustedAccount) as the log's lists grant them full control:
// SYSTEM, the Administrators group, and self when it is neither. TrustedInstaller is trusted where
// it holds rights but is given none: the log's folders are no part of the system's own files.
struct TrustedSids {
  std::vector<unsigned char> system = WellKnownSid(WinLocalSystemSid);
  std::vector<unsigned char> admins = WellKnownSid(WinBuiltinAdministratorsSid);
  std::vector<PSID> all;
  PSID self = nullptr;
  explicit TrustedSids(PSID self_sid) {
    if (system.empty() || admins.empty()) return;
    all = {system.data(), admins.data()};
    if (self_sid && IsValidSid(self_sid) && !EqualSid(self_sid, system.data()) &&
        !EqualSid(self_sid, admins.data())) {
      all.push_back(self_sid);
      self = self_sid;
    }
  }
  bool ok() const { return !all.empty(); }
  bool Holds(PSID sid) const { return kova::IsTrustedAccount(sid, self); }
};

// Groups so wide that what they may do, every user of the machine may do.
bool IsBroadGroup(PSID sid) {
  static const WELL_KNOWN_SID_TYPE kBroad[] = {
      WinWorldSid,       WinAuthenticatedUserSid, WinBuiltinUsersSid,
      WinInteractiveSid, WinAnonymousSid,         WinBuiltinGuestsSid,
  };
  for (WELL_KNOWN_SID_TYPE type : kBroad) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  return false;
}

// The plain allowed or denied entry's SID, or null when the entry is of another form or its SID
// does not lie wholly inside it.
PSID PlainEntrySid(const ACE_HEADER* header) {
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
    return nullptr;
  }
  if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) return nullptr;
  const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  PSID sid = const_cast<DWORD*>(&entry->SidStart);
  const std::size_t room = header->AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart);
  const BYTE count = static_cast<const BYTE*>(sid)[1];
  if (8 + 4 * static_cast<std::size_t>(count) > room || !IsValidSid(sid)) return nullptr;
  return sid;
}

// Calls visit(header) for each entry of the descriptor's access list; none when it has no list.
template <typename Visit>
void ForEachEntry(PSECURITY_DESCRIPTOR sd, Visit visit) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  if (!sd || !GetSecurityDescriptorDacl(sd, &present, &list, &defaulted) || !present || !list) {
    return;
  }
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (GetAce(list, i, reinterpret_cast<void**>(&header))) visit(header);
  }
}

// The entries of current's list that an administrator gave another account to read the log.
std::vector<const ACCESS_ALLOWED_ACE*> ReadOnlyGrants(PSECURITY_DESCRIPTOR current,
                                                      const TrustedSids& trusted) {
  std::vector<const ACCESS_ALLOWED_ACE*> kept;
  ForEachEntry(current, [&](const ACE_HEADER* header) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE)) return;
    PSID sid = PlainEntrySid(header);
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    // The trusted accounts get their full-control entry instead; a broad group may not read.
    if (!sid || (FileRights(entry->Mask) & kova::kChangeRights) != 0 || trusted.Holds(sid) ||
        IsBroadGroup(sid)) {
      return;
    }
    kept.push_back(entry);
  });
  return kept;
}

// Why the log folder's list must be replaced although no other account may change the folder:
// an entry inherited from above, a broad group that may read, or an allowed entry that the
// repair would not keep as it is. Empty when there is none.
std::string LeafListProblem(PSECURITY_DESCRIPTOR current) {
  std::string why;
  ForEachEntry(current, [&](const ACE_HEADER* header) {
    if (!why.empty()) return;
    PSID sid = PlainEntrySid(header);
    const std::string who = sid ? "account " + kova::SidText(sid) : "an entry";
    if (header->AceFlags & INHERITED_ACE) {
      why = who + " has an entry inherited from above (type " + Hex(header->AceType, 2) + ")";
      return;
    }
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE: {
        if (!sid) {
          why = "an allowed entry is malformed";
          return;
        }
        const ACCESS_MASK rights =
            FileRights(reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask);
        if (IsBroadGroup(sid) && (rights & FILE_READ_DATA)) {
          why = who + " (a broad group) may read: rights " + Hex(rights, 8);
        }
        return;
      }
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        why = "an allowed entry of type " + Hex(header->AceType, 2);
        return;
      default:  // deny entries; the writer check refused every other type already
        return;
    }
  });
  return why;
}

// One entry of a list being built.
struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  PSID sid;
};

// The list of the entries, in order; empty when it cannot be built.
std::vector<unsigned char> BuildAcl(const std::vector<Entry>& entries) {
  DWORD size = sizeof(ACL);
  for (const Entry& entry : entries) size += AllowedEntrySize(entry.sid);
  std::vector<unsigned char> acl(size);
  PACL list = reinterpret_cast<PACL>(acl.data());
  if (!InitializeAcl(list, size, ACL_REVISION)) return {};
  for (const Entry& entry : entries) {
    const BOOL added =
        entry.type == ACCESS_DENIED_ACE_TYPE
            ? AddAccessDeniedAceEx(list, ACL_REVISION, entry.flags, entry.mask, entry.sid)
            : AddAccessAllowedAceEx(list, ACL_REVISION, entry.flags, entry.mask, entry.sid);
    if (!added) return {};
  }
  return acl;
}

constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// Read, list and traverse, as the drive root gives Users.
constexpr ACCESS_MASK kReadAndTraverse = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

LogFolderAction ActionOf(const kova::WriterCheck& check, LogWhy* why) {
  why->Set("%s", check.why.c_str());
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

// Whether an account outside the trusted ones may change the log folder or what is made in it
// (childrenToo: entries that only files and folders made inside inherit count as well, since the
// log file is made inside): the log folder's judgement short of who may read.
LogFolderAction JudgeWriters(PSECURITY_DESCRIPTOR current, PSID self, LogWhy* why) noexcept {
  const kova::WriterCheck check =
      kova::CheckWriters(current, self, kova::kChangeRights, /*childrenToo=*/true);
  return ActionOf(check, why);
}

}  // namespace

std::vector<unsigned char> LogFolderAcl(PSECURITY_DESCRIPTOR current, PSID self) {
  try {
    const TrustedSids trusted(self);
    if (!trusted.ok()) return {};
    std::vector<Entry> entries;
    for (PSID sid : trusted.all) {
      entries.push_back({ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS, sid});
    }
    for (const ACCESS_ALLOWED_ACE* grant : ReadOnlyGrants(current, trusted)) {
      entries.push_back({ACCESS_ALLOWED_ACE_TYPE, grant->Header.AceFlags, grant->Mask,
                         const_cast<DWORD*>(&grant->SidStart)});
    }
    return BuildAcl(entries);
  } catch (...) {  // no memory
    return {};
  }
}

std::vector<unsigned char> AboveFolderAcl(PSECURITY_DESCRIPTOR current, PSID self) {
  try {
    const TrustedSids trusted(self);
    std::vector<unsigned char> users = WellKnownSid(WinBuiltinUsersSid);
    std::vector<unsigned char> authenticated = WellKnownSid(WinAuthenticatedUserSid);
    std::vector<unsigned char> creator = WellKnownSid(WinCreatorOwnerSid);
    if (!trusted.ok() || users.empty() || authenticated.empty() || creator.empty()) return {};
    std::vector<Entry> model;
    for (PSID sid : trusted.all) {
      model.push_back({ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS, sid});
    }
    model.push_back({ACCESS_ALLOWED_ACE_TYPE, kInherit, kReadAndTraverse, users.data()});
    model.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_SUBDIRECTORY, authenticated.data()});
    model.push_back(
        {ACCESS_ALLOWED_ACE_TYPE, kInherit | INHERIT_ONLY_ACE, FILE_ALL_ACCESS, creator.data()});

    // What current's entries keep: deny entries as they are, and of the others' plain allowed
    // entries what they may do short of kFolderAboveRights; none inherited, none twice.
    std::vector<Entry> denied;
    std::vector<Entry> allowed;
    const auto covered = [](const std::vector<Entry>& list, const Entry& entry) {
      for (const Entry& have : list) {
        if (have.type == entry.type && have.flags == entry.flags && EqualSid(have.sid, entry.sid) &&
            (entry.mask & ~have.mask) == 0) {
          return true;
        }
      }
      return false;
    };
    ForEachEntry(current, [&](const ACE_HEADER* header) {
      PSID sid = PlainEntrySid(header);
      if (!sid) return;
      const auto* plain = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      const BYTE flags = header->AceFlags & VALID_INHERIT_FLAGS & ~INHERITED_ACE;
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
        const Entry entry{ACCESS_DENIED_ACE_TYPE, flags, plain->Mask, sid};
        if (!covered(denied, entry)) denied.push_back(entry);
        return;
      }
      if (trusted.Holds(sid)) return;
      const Entry entry{ACCESS_ALLOWED_ACE_TYPE, flags,
                        FileRights(plain->Mask) & ~kFolderAboveRights, sid};
      if (entry.mask != 0 && !covered(model, entry) && !covered(allowed, entry)) {
        allowed.push_back(entry);
      }
    });
    denied.insert(denied.end(), model.begin(), model.end());
    denied.insert(denied.end(), allowed.begin(), allowed.end());
    return BuildAcl(denied);
  } catch (...) {  // no memory
    return {};
  }
}

LogFolderAction JudgeLogFolder(PSECURITY_DESCRIPTOR current, PSID self, LogWhy* why) noexcept {
  const LogFolderAction action = JudgeWriters(current, self, why);
  if (action != LogFolderAction::kKeep) return action;
  try {
    why->Set("%s", LeafListProblem(current).c_str());
  } catch (...) {  // no memory for the reason: the list is replaced all the same
    why->clear();
    return LogFolderAction::kRepair;
  }
  return why->empty() ? LogFolderAction::kKeep : LogFolderAction::kRepair;
}

LogFolderAction JudgeAboveFolder(PSECURITY_DESCRIPTOR current, PSID self, LogWhy* why) noexcept {
  const kova::WriterCheck check =
      kova::CheckWriters(current, self, kFolderAboveRights, /*childrenToo=*/false);
  return ActionOf(check, why);
}

bool LogFileMayStay(const char* path, LogWhy* why) noexcept {
  why->clear();
  const kova::UniqueFile file = OpenWithoutFollowing(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                     kShareAll, OPEN_EXISTING, LogObject::kFile);
  if (!file) return true;  // missing (or no file): the next line makes a new one
  kova::UniqueLocal descriptor;
  const DWORD error = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, descriptor.put());
  if (error != ERROR_SUCCESS) return true;  // the lines' own checks decide about this file
  std::vector<unsigned char> self;
  try {
    self = kova::CurrentUserSid();
  } catch (...) {
  }
  // Only who may change the file decides here: a file takes its list from the folder.
  return JudgeWriters(descriptor.get(), self.empty() ? nullptr : self.data(), why) ==
         LogFolderAction::kKeep;
}

CLogFolderDescriptor::CLogFolderDescriptor(LogFolderRole role) noexcept {
  try {
    std::vector<unsigned char> self = kova::CurrentUserSid();
    PSID self_sid = self.empty() ? nullptr : self.data();
    m_acl = role == LogFolderRole::kAbove ? AboveFolderAcl(nullptr, self_sid)
                                          : LogFolderAcl(nullptr, self_sid);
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

bool SecureLogFolder(HANDLE folder, const char* path, LogFolderRole role, LogWhy& why) noexcept {
  why.clear();
  std::vector<unsigned char> self;
  try {
    self = kova::CurrentUserSid();
  } catch (...) {
  }
  PSID self_sid = self.empty() ? nullptr : self.data();
  const auto read = [&](kova::UniqueLocal& descriptor) {
    const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, descriptor.put());
    if (error != ERROR_SUCCESS) {
      why.Set("clog-------GetSecurityInfo(%s) error,GetLastError=0x%08lx", path, error);
    }
    return error == ERROR_SUCCESS;
  };
  kova::UniqueLocal descriptor;
  if (!read(descriptor)) return false;
  LogWhy reason;
  const bool above = role == LogFolderRole::kAbove;
  const LogFolderAction action = above ? JudgeAboveFolder(descriptor.get(), self_sid, &reason)
                                       : JudgeLogFolder(descriptor.get(), self_sid, &reason);
  if (action == LogFolderAction::kKeep) return true;
  if (action == LogFolderAction::kRefuse) {
    why.Set("clog-------log folder %s: %s: no log is written", path, reason.c_str());
    return false;
  }

  // The folder gets its role's list, set through a second handle to the same (held) folder that
  // may write the list.
  const std::vector<unsigned char> acl =
      above ? AboveFolderAcl(descriptor.get(), self_sid) : LogFolderAcl(descriptor.get(), self_sid);
  const kova::UniqueFile writable = OpenWithoutFollowing(
      path, READ_CONTROL | WRITE_DAC, kShareNoDelete, OPEN_EXISTING, LogObject::kFileOrFolder);
  DWORD error = ERROR_SUCCESS;
  if (acl.empty()) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!writable) {
    error = GetLastError();
  } else {
    error = SetSecurityInfo(
        writable.get(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
        reinterpret_cast<PACL>(const_cast<unsigned char*>(acl.data())), nullptr);
  }
  if (error != ERROR_SUCCESS) {
    why.Set("clog-------log folder %s: %s: repair failed,error=0x%08lx: no log is written", path,
            reason.c_str(), error);
    return false;
  }
  // Read back what the folder holds now: only a list that no other account may change is
  // trusted. Who may read is taken from the list just set (it has no inherited entry and no
  // broad group by construction): not every system reads it back as set (Wine keeps the others'
  // read bits of the folder's mode).
  if (!read(descriptor)) return false;
  LogWhy after;
  const LogFolderAction now = above ? JudgeAboveFolder(descriptor.get(), self_sid, &after)
                                    : JudgeWriters(descriptor.get(), self_sid, &after);
  if (now != LogFolderAction::kKeep) {
    why.Set("clog-------log folder %s: %s: still after the repair: no log is written", path,
            after.c_str());
    return false;
  }
  why.Set("clog-------log folder %s: %s: access list repaired", path, reason.c_str());
  return true;
}
