// Who may change a file or folder: one pure decision over a security descriptor, shared by the
// plug-in (its log folder) and the monitor (the folders and file its service would run from).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kova {

// Access bits that let an account change a folder or file: write/append data, add file or
// subfolder, delete-child, delete, write DAC, write owner, write EA/attributes, and the generic
// rights that map to them (GENERIC_WRITE, GENERIC_ALL).
extern const ACCESS_MASK kChangeRights;

// What no account but the trusted ones may hold on a folder above the one that matters (the log
// folder, the monitor's folder, an install folder): deleting or renaming it or an entry of it
// (delete, delete-child), or taking it over (permissions, owner). Adding entries there is
// harmless: every user may create folders in the drive root.
constexpr ACCESS_MASK kFolderAboveRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

enum class WriterVerdict { Safe, UntrustedWriter, ForeignOwner, NoAccessList };

struct WriterCheck {
  WriterVerdict verdict;
  std::string why;  // one line naming the offending account (SID string) and its rights
};

// Decides whether any account other than SYSTEM, BUILTIN\Administrators, NT
// SERVICE\TrustedInstaller and `self` may use any right in `rights` on the object the descriptor
// describes. Only the entries that apply to the object itself count (inherit-only entries are
// ignored) unless `childrenToo`, in which case entries inherited by new files/subfolders count as
// well. An owner outside the trusted set gives ForeignOwner (an owner can always rewrite the access
// list); a NULL access list gives NoAccessList. Allowed entries that grant only read/list/traverse/
// synchronize (e.g. a support group with read access) are fine. Never throws.
//
// Generic rights in an entry count as the file rights they map to; generic rights in `rights`
// stand for their change rights only. Deny, audit and alarm entries are ignored (they never
// grant); an entry of any other type that the check does not read (the compound type, a type it
// does not know) counts as granting every right asked about to an untrusted account, whatever its
// flags, and gives UntrustedWriter ("an entry of type 0x04 may use rights ..."). A descriptor
// that is missing, invalid or has no owner cannot be vouched for and gives ForeignOwner; an
// access list whose entries cannot be read gives UntrustedWriter. `self` may be null (then only
// the three built-in accounts are trusted).
WriterCheck CheckWriters(PSECURITY_DESCRIPTOR sd, PSID self, ACCESS_MASK rights, bool childrenToo);

// Whether sid is one of the accounts trusted with the components' files and folders: SYSTEM,
// BUILTIN\Administrators, NT SERVICE\TrustedInstaller, or `self` (the account the caller runs
// as; may be null). `sid` must be valid. The one list CheckWriters and the log's folders judge by.
bool IsTrustedAccount(PSID sid, PSID self);

// A SID in its string form ("S-1-5-18"), or "(unreadable SID)".
std::string SidText(PSID sid);

// The SID of the account the process runs as (token user), as a heap copy; empty on failure.
std::vector<unsigned char> CurrentUserSid();

}  // namespace kova
