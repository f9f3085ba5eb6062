// The monitor's command line: one of four words runs one action and prints its outcome;
// anything else runs the program as the service.
#pragma once

#include <windows.h>

#include <string>

#include "location_api.h"
#include "service_ops.h"

namespace kova_monitor {

enum class MonitorCommand { kInstall, kRemove, kStart, kStop, kRunService };

// The text after the program's own name (quoted or not), with leading blanks removed.
const char* CommandTail(const char* command_line);

// The whole tail compared, case-insensitively, with "-install", "-remove", "-start" and
// "-stop"; anything else (also a word with something after it) means kRunService.
MonitorCommand ParseCommand(const char* tail);

struct CommandResult {
  int exit_code = 0;
  std::string text;  // written to standard output as it is, without a line ending
};

// Runs one command word (not kRunService). The text is "<word> ok." when the action did its
// job or found nothing to do, and "<word> failed, error 0x%08x." with a non-zero exit code
// when it failed. Two refusals of "-install" have their own one-line texts, with exit code 1:
// "install refused, <object>: <why>." when an account outside the trusted ones may change what
// the service would run (nothing is registered then), and "install failed, KOVAWsSvrMonitor
// is registered for <command line>." when the service exists for another file.
CommandResult RunCommand(MonitorCommand command, ScmApi& scm, Clock& clock, LocationApi& location);

// Makes every later load of a library by name search the system folder only: never the
// program's own folder (a DLL planted beside it would run as SYSTEM), nor the current folder.
void RestrictDllSearch();

// The program: restricts the DLL search first, then runs the command line's word, or the
// service.
int monitor_main(const char* command_line);

}  // namespace kova_monitor
