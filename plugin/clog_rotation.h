// Rotation of the full log file: it is renamed to the lowest free one of ten numbered backups
// (wsPlugin-001.log .. wsPlugin-010.log); when all ten exist the oldest is deleted and the others
// move down by one first. Each step is told on the debugger output (clog_detail::DebugText).
#pragma once

#include <windows.h>

// Where the log file lies, as the set-up split its path.
struct LogFilePlace {
  const char* path;  // the log file
  const char* dir;   // its folder, ending in a backslash
  const char* base;  // its name without the extension ("wsPlugin")
  const char* ext;   // its extension with the dot (".log")
};

enum class RotationResult {
  kDone,          // a backup name was chosen, or the log file renamed to it
  kDeleteFailed,  // the oldest backup could not be deleted (or is no plain file)
  kRenameFailed,  // a rename failed (or its source is no plain file); renames done stay done
};

// Chooses the name (without folder) the full log file is renamed to, shifting the backups down
// when all ten exist.
RotationResult clog_choose_backup_name(const LogFilePlace& place, char (&name)[MAX_PATH]);

// Renames the full log file to the chosen backup; the next line starts a new file.
RotationResult clog_rotate(const LogFilePlace& place);
