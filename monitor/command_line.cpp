// Command words of the monitor program and its entry.
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "install_location.h"
#include "monitor_records.h"
#include "monitor_service.h"
#include "parameters_key.h"
#include "service_ops.h"
#include "win32_scm_api.h"

namespace kova_monitor {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Word {
  const char* text;
  const char* name;  // as the outcome text says it
  MonitorCommand command;
};

// In the order they are compared.
constexpr Word kWords[] = {
    {"-install", "install", MonitorCommand::kInstall},
    {"-remove", "remove", MonitorCommand::kRemove},
    {"-start", "start", MonitorCommand::kStart},
    {"-stop", "stop", MonitorCommand::kStop},
};

std::string ErrorText(const char* name, DWORD error) {
  char text[64];
  std::snprintf(text, sizeof text, "%s failed, error 0x%08lx.", name,
                static_cast<unsigned long>(error));
  return text;
}

// "-install": the location check first (nothing reaches the manager from an unsafe folder),
// then the registration, whose refusal of another file's registration is judged here, where
// the file system can tell whether two texts name one file.
CommandResult Install(ScmApi& scm, LocationApi& location) {
  CommandResult result;
  result.exit_code = 1;
  std::string path;
  DWORD error = location.OwnImagePath(path);
  if (error != ERROR_SUCCESS) {
    result.text = ErrorText("install", error);
    return result;
  }
  std::vector<unsigned char> account = location.Account();
  std::string reason;
  if (!CheckInstallLocation(location, path, account.empty() ? nullptr : account.data(), reason)) {
    result.text = "install refused, " + reason + ".";
    return result;
  }
  std::string registered;
  error = install_service(scm, path.c_str(), &registered);
  if (error == ERROR_SERVICE_EXISTS && !registered.empty()) {
    if (!location.SameFile(RegisteredProgram(registered), path)) {
      result.text = std::string("install failed, ") + kMonitorServiceName + " is registered for " +
                    registered + ".";
      return result;
    }
    error = ERROR_SUCCESS;  // another spelling of this very file
  }
  if (error != ERROR_SUCCESS) {
    result.text = ErrorText("install", error);
    return result;
  }
  result.exit_code = 0;
  result.text = "install ok.";
  return result;
}

DWORD RunAction(MonitorCommand command, ScmApi& scm, Clock& clock) {
  switch (command) {
    case MonitorCommand::kRemove:
      return remove_parameters_after(remove_service(scm, clock));
    case MonitorCommand::kStart:
      return start_service_and_wait(scm, clock, kMonitorServiceName);
    case MonitorCommand::kStop:
      return stop_service(scm, clock);
    case MonitorCommand::kInstall:  // see Install
    case MonitorCommand::kRunService:
      break;
  }
  return ERROR_INVALID_PARAMETER;
}

void WriteToStandardOutput(const char* text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;  // no console, nothing redirected
  DWORD written = 0;
  WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, /*lpOverlapped=*/nullptr);
}

}  // namespace

const char* CommandTail(const char* command_line) {
  if (!command_line) return "";
  const char* p = command_line;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
  }
  while (IsBlank(*p)) ++p;
  return p;
}

MonitorCommand ParseCommand(const char* tail) {
  if (!tail) return MonitorCommand::kRunService;
  for (const Word& word : kWords) {
    if (_stricmp(tail, word.text) == 0) return word.command;
  }
  return MonitorCommand::kRunService;
}

CommandResult RunCommand(MonitorCommand command, ScmApi& scm, Clock& clock, LocationApi& location) {
  if (command == MonitorCommand::kInstall) return Install(scm, location);
  CommandResult result;
  const char* name = "";
  for (const Word& word : kWords) {
    if (word.command == command) name = word.name;
  }
  const DWORD error = RunAction(command, scm, clock);
  if (error == ERROR_SUCCESS) {
    result.text = std::string(name) + " ok.";
  } else {
    result.text = ErrorText(name, error);
    result.exit_code = 1;
  }
  return result;
}

void RestrictDllSearch() {
  // Looked up, not imported: systems without the call still start the program, and there at
  // least the current folder leaves the search.
  using SetDefaultFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultFn>(reinterpret_cast<void (*)()>(
      kernel32 ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr));
  if (!set_default || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

int monitor_main(const char* command_line) {
  RestrictDllSearch();
  const MonitorCommand command = ParseCommand(CommandTail(command_line));
  if (command == MonitorCommand::kRunService) {
    run_as_service();  // fails when not started by the manager; the program just ends
    return 0;
  }
  const CommandResult result =
      RunCommand(command, kova_service::SystemScm(), kova_service::SystemTime(), SystemLocation());
  WriteToStandardOutput(result.text.c_str());
  RecordCommandOutcome(command, result.exit_code, result.text);
  return result.exit_code;
}

}  // namespace kova_monitor
