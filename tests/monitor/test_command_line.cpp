// The command line: which text picks which word, and what each word prints and returns for
// its outcomes (done, nothing to do, failed).
#include <gtest/gtest.h>

#include "command_line.h"
#include "fake_location.h"
#include "fake_scm.h"
#include "test_util.h"

using kova_monitor::CommandTail;
using kova_monitor::MonitorCommand;
using kova_monitor::ParseCommand;
using kova_monitor::RunCommand;
using kova_monitor_test::FakeLocation;
using kova_service_test::FakeScm;

namespace {

// CommandTail drops the program name and only the blanks after it: a quoted name ends at its
// closing quote, spaces inside it included, and an unquoted one ends at its first blank. Blanks at
// the end of the tail are kept ("-install " stays as it is). An unterminated quote takes in the
// whole line, so its tail is empty.
TEST(CommandLine, TailIsWhatFollowsTheProgramNameWithoutLeadingBlanks) {
  struct Case {
    const char* command_line;
    const char* tail;
  };
  for (const Case& c :
       {Case{"\"C:\\KOVA Test\\KOVAWsSvrMonitor.exe\" -install", "-install"},
        Case{"\"C:\\KOVA Test\\KOVAWsSvrMonitor.exe\"\t -start", "-start"},
        Case{"C:\\KOVA\\KOVAWsSvrMonitor.exe    -stop", "-stop"},
        Case{"KOVAWsSvrMonitor.exe -install ", "-install "},
        Case{"KOVAWsSvrMonitor.exe -install x", "-install x"}, Case{"KOVAWsSvrMonitor.exe", ""},
        Case{"\"KOVAWsSvrMonitor.exe\"", ""}, Case{"\"unterminated -install", ""}, Case{"", ""}}) {
    EXPECT_STREQ(c.tail, CommandTail(c.command_line)) << c.command_line;
  }
  // A null command line gives the same empty tail as an empty string.
  EXPECT_STREQ("", CommandTail(nullptr));
}

// A tail picks a word only when all of it, in any letter case, is one of -install, -remove, -start
// or -stop. A trailing blank, a second word, another prefix such as / or --, or a longer or
// shorter word all give kRunService.
TEST(CommandLine, WordsMatchWholeInAnyCaseAndAnythingElseRunsTheService) {
  struct Case {
    const char* tail;
    MonitorCommand command;
  };
  for (const Case& c : {Case{"-install", MonitorCommand::kInstall},
                        Case{"-INSTALL", MonitorCommand::kInstall},
                        Case{"-Install", MonitorCommand::kInstall},
                        Case{"-remove", MonitorCommand::kRemove},
                        Case{"-ReMoVe", MonitorCommand::kRemove},
                        Case{"-start", MonitorCommand::kStart},
                        Case{"-START", MonitorCommand::kStart},
                        Case{"-stop", MonitorCommand::kStop},
                        Case{"-sToP", MonitorCommand::kStop},
                        Case{"-install ", MonitorCommand::kRunService},
                        Case{"-stop\t", MonitorCommand::kRunService},
                        Case{"-install x", MonitorCommand::kRunService},
                        Case{"-start -stop", MonitorCommand::kRunService},
                        Case{"install", MonitorCommand::kRunService},
                        Case{"/install", MonitorCommand::kRunService},
                        Case{"--install", MonitorCommand::kRunService},
                        Case{"-installx", MonitorCommand::kRunService},
                        Case{"-st", MonitorCommand::kRunService},
                        Case{"-", MonitorCommand::kRunService},
                        Case{"", MonitorCommand::kRunService}}) {
    EXPECT_EQ(c.command, ParseCommand(c.tail)) << '"' << c.tail << '"';
  }
  // A null tail, like an empty one, runs the service.
  EXPECT_EQ(MonitorCommand::kRunService, ParseCommand(nullptr));
}

// One scripted situation per outcome; the text and exit code are what the program writes.
struct Outcome {
  // Also the gtest name of each row, so it must be unique and use only letters, digits and
  // underscores.
  const char* what;
  MonitorCommand command;
  // Runs on a fresh FakeScm before the command, to set up what the manager holds and which of its
  // calls fail.
  std::function<void(FakeScm&)> script;
  // Compared whole, so a changed word, spacing or final full stop fails the row.
  const char* text;
  // Only zero against nonzero is checked, not the exact exit code.
  bool fails;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes, which include a
// std::function.
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.what; }

class CommandOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(CommandOutcome, PrintsOkOrTheFailureWithItsErrorCode) {
  const Outcome& o = GetParam();
  FakeScm scm;
  o.script(scm);
  FakeLocation location;  // a safe place to install from
  // The one FakeScm is given as both manager arguments, so calls made through either reach the
  // same record.
  const kova_monitor::CommandResult result = RunCommand(o.command, scm, scm, location);
  EXPECT_EQ(o.text, result.text);
  if (o.fails) {
    EXPECT_NE(0, result.exit_code);
  } else {
    EXPECT_EQ(0, result.exit_code);
  }
  // Every handle the command opened must be closed again, on the failure rows as well as the ok
  // ones.
  EXPECT_EQ(0u, scm.OpenHandles());
}

// The monitor registered for the program FakeLocation reports, in the given state.
void Installed(FakeScm& scm, DWORD state) {
  // Quoted as install writes it, and naming the program FakeLocation reports, so install finds its
  // own registration and has nothing to do.
  scm.services["KOVAWsSvrMonitor"].image_path =
      "\"" + std::string(kova_monitor_test::kInstalledExe) + "\"";
  // The service answers a query with `state`; after a control request it reports SERVICE_STOPPED,
  // so a stop finishes at once.
  scm.services["KOVAWsSvrMonitor"].statuses = {{state}};
  scm.services["KOVAWsSvrMonitor"].control_status = {SERVICE_STOPPED};
}

// The rows where there is nothing to do (installed again, removing an absent service, starting a
// running one, stopping a stopped one) still print "ok." and exit 0. Error codes print as eight
// hex digits: ERROR_INVALID_SERVICE_ACCOUNT, 1057, appears as 0x00000421.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandOutcome,
    ::testing::Values(
        Outcome{"install", MonitorCommand::kInstall, [](FakeScm&) {}, "install ok.", false},
        Outcome{"install_again", MonitorCommand::kInstall,
                [](FakeScm& s) { Installed(s, SERVICE_RUNNING); }, "install ok.", false},
        Outcome{"install_no_manager", MonitorCommand::kInstall,
                [](FakeScm& s) {
                  s.manager_open_errors = {5, 5};
                },
                "install failed, error 0x00000005.", true},
        Outcome{"install_create_fails", MonitorCommand::kInstall,
                [](FakeScm& s) { s.create_error = ERROR_INVALID_SERVICE_ACCOUNT; },
                "install failed, error 0x00000421.", true},
        Outcome{"remove", MonitorCommand::kRemove,
                [](FakeScm& s) { Installed(s, SERVICE_RUNNING); }, "remove ok.", false},
        Outcome{"remove_absent", MonitorCommand::kRemove, [](FakeScm&) {}, "remove ok.", false},
        Outcome{"remove_no_manager", MonitorCommand::kRemove,
                [](FakeScm& s) { s.manager_open_errors = {5}; }, "remove failed, error 0x00000005.",
                true},
        Outcome{"remove_delete_fails", MonitorCommand::kRemove,
                [](FakeScm& s) {
                  // Already stopped, so remove goes straight to deleting, and it is the delete
                  // that fails.
                  Installed(s, SERVICE_STOPPED);
                  s.services["KOVAWsSvrMonitor"].delete_error = ERROR_ACCESS_DENIED;
                },
                "remove failed, error 0x00000005.", true},
        Outcome{"start", MonitorCommand::kStart, [](FakeScm& s) { Installed(s, SERVICE_STOPPED); },
                "start ok.", false},
        Outcome{"start_running", MonitorCommand::kStart,
                [](FakeScm& s) { Installed(s, SERVICE_RUNNING); }, "start ok.", false},
        Outcome{"start_not_installed", MonitorCommand::kStart, [](FakeScm&) {},
                "start failed, error 0x00000424.", true},
        Outcome{"start_refused", MonitorCommand::kStart,
                [](FakeScm& s) {
                  Installed(s, SERVICE_STOPPED);
                  // ERROR_FILE_NOT_FOUND is 2, which prints as 0x00000002.
                  s.services["KOVAWsSvrMonitor"].start_error = ERROR_FILE_NOT_FOUND;
                },
                "start failed, error 0x00000002.", true},
        Outcome{"stop", MonitorCommand::kStop, [](FakeScm& s) { Installed(s, SERVICE_RUNNING); },
                "stop ok.", false},
        Outcome{"stop_stopped", MonitorCommand::kStop,
                [](FakeScm& s) { Installed(s, SERVICE_STOPPED); }, "stop ok.", false},
        Outcome{"stop_no_manager", MonitorCommand::kStop,
                [](FakeScm& s) {
                  Installed(s, SERVICE_RUNNING);
                  // The service is registered and running, but the manager cannot be opened, so
                  // the stop fails with 5.
                  s.manager_open_errors = {5};
                },
                "stop failed, error 0x00000005.", true},
        Outcome{"stop_refused", MonitorCommand::kStop,
                [](FakeScm& s) {
                  Installed(s, SERVICE_RUNNING);
                  // The service refuses the stop control; 1061 prints as 0x00000425.
                  s.services["KOVAWsSvrMonitor"].control_error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
                },
                "stop failed, error 0x00000425.", true}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.what); });

// The sddl map gives a descriptor for the file and for every folder up to the drive root. With
// these the install creates exactly one service.
TEST(CommandLine, InstallRegistersTheRunningProgramsOwnPath) {
  FakeScm scm;
  FakeLocation location;
  location.own_path = "C:\\KOVA\\Monitor\\KOVAWsSvrMonitor.exe";
  location.sddl = {{location.own_path, kova_monitor_test::kInstalledFileSddl},
                   {"C:\\KOVA\\Monitor", kova_monitor_test::kInstalledFolderSddl},
                   {"C:\\KOVA", kova_monitor_test::kInstalledFolderSddl},
                   {"C:\\", kova_monitor_test::kDriveRootSddl}};
  RunCommand(MonitorCommand::kInstall, scm, scm, location);
  ASSERT_EQ(1u, scm.created.size());
  // The registered path must be the path FakeLocation gives as the program's own, here
  // C:\KOVA\Monitor\KOVAWsSvrMonitor.exe.
  EXPECT_EQ(location.own_path, scm.created[0].image_path);
}

TEST(CommandLine, StartAndStopActOnTheMonitorsOwnService) {
  for (MonitorCommand command : {MonitorCommand::kStart, MonitorCommand::kStop}) {
    FakeScm scm;
    Installed(scm, command == MonitorCommand::kStart ? SERVICE_STOPPED : SERVICE_RUNNING);
    // operator[] adds a default entry for the watched service, so any open of it would be found
    // and recorded.
    scm.services["KOVAWsCoreSvr"];
    FakeLocation location;
    RunCommand(command, scm, scm, location);
    // Start and stop do not look up where the program lives, because that matters only to install.
    EXPECT_TRUE(location.reads.empty());
    EXPECT_TRUE(scm.CallsStartingWith("Open KOVAWsCoreSvr").empty());
    // Exactly one request reaches the monitor's own service: a start, or control 1, which is
    // SERVICE_CONTROL_STOP.
    EXPECT_EQ(
        1u, scm.CallsStartingWith(command == MonitorCommand::kStart ? "Start KOVAWsSvrMonitor"
                                                                    : "Control KOVAWsSvrMonitor 1")
                .size());
  }
}

}  // namespace
