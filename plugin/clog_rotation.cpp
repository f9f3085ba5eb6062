// Rotation of the log file into its numbered backups (see clog_rotation.h).
#include "clog_rotation.h"

#include <cstdio>
#include <cstring>

#include "clog_internal.h"
#include "log_guard.h"
#include "log_why.h"
#include "unique_resource.h"

using clog_detail::DebugText;
using clog_detail::kBackupCount;

namespace {

// Writes "<base>-NNN<ext>" with the number zero-padded to three digits, so base "wsPlugin", number
// 7 and ext ".log" give "wsPlugin-007.log"; snprintf cuts anything longer than MAX_PATH.
void BackupName(const LogFilePlace& place, int number, char (&name)[MAX_PATH]) {
  std::snprintf(name, sizeof name, "%s-%03d%s", place.base, number, place.ext);
}

// Plain concatenation, because `dir` already ends in a backslash.
void InDirectory(const LogFilePlace& place, const char* name, char (&full)[MAX_PATH]) {
  std::snprintf(full, sizeof full, "%s%s", place.dir, name);
}

}  // namespace

RotationResult clog_choose_backup_name(const LogFilePlace& place, char (&name)[MAX_PATH]) {
  char pattern[MAX_PATH];
  // The wildcard also matches names that are not numbered backups; only exact matches against the
  // generated names count below.
  std::snprintf(pattern, sizeof pattern, "%s%s-*%s", place.dir, place.base, place.ext);
  WIN32_FIND_DATAA found;
  const kova::UniqueFind find(FindFirstFileA(pattern, &found));
  // When the search finds nothing or fails, number 1 is used without checking further.
  if (!find) {
    DebugText("clog-------_findfirst error,GetLastError=0x%08lx", GetLastError());
    BackupName(place, 1, name);
    return RotationResult::kDone;
  }
  // Indexed by backup number 1..kBackupCount; slot 0 stays unused.
  bool taken[kBackupCount + 1] = {};
  do {
    for (int n = 1; n <= kBackupCount; ++n) {
      // `name` serves as scratch here; every path below writes it again before returning.
      BackupName(place, n, name);
      if (std::strcmp(found.cFileName, name) == 0) taken[n] = true;
    }
  } while (FindNextFileA(find.get(), &found));
  // The lowest free number wins: with 001, 002 and 005 present, 003 is chosen.
  for (int n = 1; n <= kBackupCount; ++n) {
    if (!taken[n]) {
      BackupName(place, n, name);
      return RotationResult::kDone;
    }
  }

  // All ten exist: drop the oldest and shift the others down by one. A file to be renamed or
  // deleted that is a link or no file at all is left alone, and the rotation stops there like a
  // failed rename or delete.
  char from[MAX_PATH];
  char to[MAX_PATH];
  LogWhy refused;
  BackupName(place, 1, name);
  InDirectory(place, name, to);
  if (!MayRotateLogFile(to, "DeleteFileA", refused)) {
    DebugText("%s", refused.c_str());
    return RotationResult::kDeleteFailed;
  }
  if (!DeleteFileA(to)) {
    DebugText("clog-------DeleteFileA(%s) error.GetLastError=0x%08lx", to, GetLastError());
    return RotationResult::kDeleteFailed;
  }
  DebugText("clog-------DeleteFileA(%s) ok.", to);
  // Ascending order makes each target free when it is used: 002 goes to the 001 just deleted, then
  // 003 to 002, and so on.
  for (int n = 2; n <= kBackupCount; ++n) {
    BackupName(place, n, name);
    InDirectory(place, name, from);
    BackupName(place, n - 1, name);
    InDirectory(place, name, to);
    if (!MayRotateLogFile(from, "rename", refused)) {
      DebugText("%s", refused.c_str());
      return RotationResult::kRenameFailed;
    }
    if (!MoveFileA(from, to)) {
      DebugText("clog-------rename [%s->%s] error,ret=%d,GetLastError=0x%08lx", from, to, -1,
                GetLastError());
      return RotationResult::kRenameFailed;
    }
    DebugText("clog-------rename [%s->%s] ok.", from, to);
  }
  // After the shift the highest number is free for the log file.
  BackupName(place, kBackupCount, name);
  return RotationResult::kDone;
}

RotationResult clog_rotate(const LogFilePlace& place) {
  char name[MAX_PATH];
  const RotationResult chosen = clog_choose_backup_name(place, name);
  // A failure while choosing leaves the log file where it is.
  if (chosen != RotationResult::kDone) return chosen;
  char target[MAX_PATH];
  InDirectory(place, name, target);
  LogWhy refused;
  if (!MayRotateLogFile(place.path, "rename", refused)) {
    DebugText("%s", refused.c_str());
    return RotationResult::kRenameFailed;
  }
  // MoveFileA without flags fails if `target` already exists, so an existing backup is never
  // overwritten.
  if (!MoveFileA(place.path, target)) {
    DebugText("clog-------rename [%s->%s] error,ret=%d,GetLastError=0x%08lx", place.path, target,
              -1, GetLastError());
    return RotationResult::kRenameFailed;
  }
  return RotationResult::kDone;
}
