// The "who may change this object" decision: walks the owner and the allowed entries of a
// descriptor and names the first account outside the trusted set that holds a change right.
#include "writer_check.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace kova {

const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                  WRITE_DAC | WRITE_OWNER | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  GENERIC_WRITE | GENERIC_ALL;

namespace {

constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// The rights a generic right means on files and folders.
ACCESS_MASK MapGenericFileRights(ACCESS_MASK mask) {
  ACCESS_MASK mapped = mask & ~kGenericBits;
  if (mask & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// The specific rights the caller asks about: its own specific bits, and of each generic bit the
// change rights it maps to (GENERIC_WRITE also maps to READ_CONTROL and SYNCHRONIZE, which a
// read-only entry holds too).
ACCESS_MASK WantedRights(ACCESS_MASK rights) {
  const ACCESS_MASK specificChange = kChangeRights & ~kGenericBits;
  return (rights & ~kGenericBits) | (MapGenericFileRights(rights & kGenericBits) & specificChange);
}

// A well-known SID under the NT authority, by its sub-authorities.
struct NtSid {
  BYTE count;
  DWORD sub[6];
};
constexpr NtSid kTrustedSids[] = {
    {1, {18}},                                                             // SYSTEM
    {2, {32, 544}},                                                        // BUILTIN\Administrators
    {6, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}},  // TrustedInstaller
};

bool IsNtSid(PSID sid, const NtSid& want) {
  static const SID_IDENTIFIER_AUTHORITY kNt = SECURITY_NT_AUTHORITY;
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
  if (std::memcmp(authority, &kNt, sizeof kNt) != 0) return false;
  if (*GetSidSubAuthorityCount(sid) != want.count) return false;
  for (BYTE i = 0; i < want.count; ++i) {
    if (*GetSidSubAuthority(sid, i) != want.sub[i]) return false;
  }
  return true;
}

// The SID of an allowed entry, or null when the entry is no allowed entry or its SID does not
// lie wholly inside it. `mask` receives the entry's rights.
PSID AllowedEntrySid(const ACE_HEADER* header, ACCESS_MASK& mask) {
  const BYTE* ace = reinterpret_cast<const BYTE*>(header);
  const BYTE* end = ace + header->AceSize;
  const BYTE* sid = nullptr;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:  // a condition may hold: counts as granted
      if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) return nullptr;
      mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
      sid = ace + offsetof(ACCESS_ALLOWED_ACE, SidStart);
      break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      // Mask, flags, then each object type GUID the flags announce, then the SID.
      const size_t fixed = sizeof(ACE_HEADER) + 2 * sizeof(DWORD);
      if (header->AceSize < fixed) return nullptr;
      const auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace);
      mask = object->Mask;
      sid = ace + fixed;
      if (object->Flags & ACE_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
      if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
      break;
    }
    default:
      return nullptr;
  }
  // Revision and count first, then the whole SID, must lie inside the entry.
  const size_t head = 8;
  if (sid + head > end) return nullptr;
  const size_t length = head + 4 * static_cast<size_t>(sid[1]);
  if (sid + length > end) return nullptr;
  PSID psid = const_cast<BYTE*>(sid);
  return IsValidSid(psid) ? psid : nullptr;
}

// Entry types that never grant: deny, audit and alarm entries of every form. Any other type
// (allowed entries, the compound type, a type newer than this code) may grant.
bool GrantsNothing(BYTE type) {
  switch (type) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
      return true;
    default:
      return false;
  }
}

// The allowed entry types whose account and rights this check reads.
bool IsDecodedAllowedType(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

std::string Hex(ACCESS_MASK mask) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(mask));
  return buffer;
}

// Builds the verdict; the reason text is best effort (an allocation failure leaves it empty).
WriterCheck Verdict(WriterVerdict verdict, const char* what, PSID sid = nullptr,
                    ACCESS_MASK mask = 0) {
  WriterCheck check{verdict, {}};
  try {
    check.why = what;
    if (sid != nullptr) check.why += " " + SidText(sid);
    if (mask != 0) check.why += " may use rights " + Hex(mask);
  } catch (...) {
    check.why.clear();
  }
  return check;
}

WriterCheck Decide(PSECURITY_DESCRIPTOR sd, PSID self, ACCESS_MASK rights, bool childrenToo) {
  if (sd == nullptr || !IsValidSecurityDescriptor(sd)) {
    return Verdict(WriterVerdict::ForeignOwner, "no valid security descriptor");
  }
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) || owner == nullptr) {
    return Verdict(WriterVerdict::ForeignOwner, "the descriptor names no owner");
  }
  if (!IsValidSid(owner)) return Verdict(WriterVerdict::ForeignOwner, "the owner is unreadable");
  if (!IsTrustedAccount(owner, self))
    return Verdict(WriterVerdict::ForeignOwner, "owned by", owner);

  BOOL present = FALSE;
  PACL dacl = nullptr;
  BOOL daclDefaulted = FALSE;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &daclDefaulted)) {
    return Verdict(WriterVerdict::UntrustedWriter, "the access list is unreadable");
  }
  if (!present || dacl == nullptr) {
    return Verdict(WriterVerdict::NoAccessList, "no access list: everyone may change it");
  }

  const ACCESS_MASK wanted = WantedRights(rights);
  // The entries are walked by hand, each checked to lie inside the list's stated size.
  const BYTE* base = reinterpret_cast<const BYTE*>(dacl);
  if (dacl->AclSize < sizeof(ACL)) {
    return Verdict(WriterVerdict::UntrustedWriter, "the access list is malformed");
  }
  const BYTE* end = base + dacl->AclSize;
  const BYTE* at = base + sizeof(ACL);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > end) {
      return Verdict(WriterVerdict::UntrustedWriter, "the access list is malformed");
    }
    const auto* header = reinterpret_cast<const ACE_HEADER*>(at);
    if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > end) {
      return Verdict(WriterVerdict::UntrustedWriter, "the access list is malformed");
    }
    at += header->AceSize;
    if (GrantsNothing(header->AceType)) continue;
    if (!IsDecodedAllowedType(header->AceType)) {
      // An entry that may grant but cannot be read (the compound type, say) is taken to grant
      // every right to someone untrusted, wherever it applies: the check fails closed.
      char type[64];
      std::snprintf(type, sizeof type, "an entry of type 0x%02x", header->AceType);
      return Verdict(WriterVerdict::UntrustedWriter, type, nullptr, wanted);
    }

    const BYTE flags = header->AceFlags;
    const bool appliesHere = (flags & INHERIT_ONLY_ACE) == 0;
    const bool inherited = (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
    if (!appliesHere && !(childrenToo && inherited)) continue;

    ACCESS_MASK mask = 0;
    PSID sid = AllowedEntrySid(header, mask);
    if (sid == nullptr) {
      return Verdict(WriterVerdict::UntrustedWriter, "an allowed entry is malformed");
    }
    const ACCESS_MASK granted = MapGenericFileRights(mask) & wanted;
    if (granted != 0 && !IsTrustedAccount(sid, self)) {
      return Verdict(WriterVerdict::UntrustedWriter, "account", sid, granted);
    }
  }
  return {WriterVerdict::Safe, {}};
}

}  // namespace

WriterCheck CheckWriters(PSECURITY_DESCRIPTOR sd, PSID self, ACCESS_MASK rights, bool childrenToo) {
  try {
    return Decide(sd, self, rights, childrenToo);
  } catch (...) {
    // Only the reason's text allocates; without it the object still cannot be vouched for.
    return {WriterVerdict::ForeignOwner, {}};
  }
}

bool IsTrustedAccount(PSID sid, PSID self) {
  for (const NtSid& trusted : kTrustedSids) {
    if (IsNtSid(sid, trusted)) return true;
  }
  // An invalid `self` trusts no one more.
  return self != nullptr && IsValidSid(self) && EqualSid(sid, self);
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "(unreadable SID)";
  std::string out = text;
  LocalFree(text);
  return out;
}

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> sid;
  try {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size >= sizeof(TOKEN_USER)) {
      std::vector<unsigned char> buffer(size);
      if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        if (IsValidSid(user)) {
          const auto* bytes = static_cast<const unsigned char*>(user);
          sid.assign(bytes, bytes + GetLengthSid(user));
        }
      }
    }
  } catch (...) {
    sid.clear();
  }
  CloseHandle(token);
  return sid;
}

}  // namespace kova
