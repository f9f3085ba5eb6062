// The message tables inside the monitor and the plug-in, as the Event Log's readers use them: the
// file loaded as data, and FormatMessageW rendering each ID's text with its inserts. The files
// are the ones beside the test program: built here, or the shipped ones in the i686 flavour.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "monitor_events.h"
#include "monitor_records.h"
#include "plugin_events.h"
#include "plugin_records.h"
#include "test_util.h"

namespace {

// Loads a file as data (no code of it runs), freed at the end of the scope.
class DataFile {
 public:
  explicit DataFile(const std::string& path)
      : module_(LoadLibraryExA(path.c_str(), /*hFile=*/nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~DataFile() {
    if (module_) FreeLibrary(module_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// The text of `id` with `inserts`, as an event viewer renders it; "" with `error` set when the
// file has no such message.
std::wstring Render(HMODULE module, DWORD id, const std::vector<std::wstring>& inserts,
                    DWORD* error = nullptr) {
  std::vector<DWORD_PTR> arguments;
  for (const std::wstring& insert : inserts) {
    arguments.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
  }
  arguments.push_back(0);
  wchar_t text[4096] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                     /*dwLanguageId=*/0, text, 4096, reinterpret_cast<va_list*>(arguments.data()));
  if (error) *error = length == 0 ? GetLastError() : ERROR_SUCCESS;
  return std::wstring(text, length);
}

struct MessageCase {
  DWORD id;
  std::vector<std::wstring> inserts;
  std::wstring text;
};

void ExpectRendered(const char* file, const std::vector<MessageCase>& cases) {
  DataFile module(kova_test::ExeDir() + file);
  ASSERT_NE(nullptr, module.get()) << file << ": error " << GetLastError();
  for (const MessageCase& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(c.text + L"\r\n", Render(module.get(), c.id, c.inserts, &error))
        << file << " 0x" << std::hex << c.id << ", error " << error;
  }
}

TEST(MessageTables, TheMonitorRendersEachRecordWithItsInserts) {
  // The IDs are part of the interface: their numbers are checked here as well as their texts.
  EXPECT_EQ(0x40000001u, MSG_MONITOR_STARTED);
  EXPECT_EQ(0x40000002u, MSG_MONITOR_STOPPING);
  EXPECT_EQ(0x80000064u, MSG_HOST_REENABLED);
  EXPECT_EQ(0x80000065u, MSG_HOST_RESTARTED);
  EXPECT_EQ(0xC0000066u, MSG_HOST_START_FAILED);
  EXPECT_EQ(0x80000067u, MSG_HOST_NOT_REGISTERED);
  EXPECT_EQ(0xC000006Eu, MSG_INSTALL_REFUSED);
  EXPECT_EQ(0x80000071u, MSG_HOST_RESTART_BACKED_OFF);
  EXPECT_EQ(0x40000072u, MSG_HOST_BACKOFF_ENDED);
  ExpectRendered(
      "KOVAWsSvrMonitor.exe",
      {
          {MSG_MONITOR_STARTED,
           {L"KOVAWsCoreSvr", L"5"},
           L"The monitor started. It checks the service KOVAWsCoreSvr every 5 seconds."},
          {MSG_MONITOR_STOPPING,
           {L"KOVAWsCoreSvr"},
           L"The monitor is stopping. The service KOVAWsCoreSvr is no longer watched."},
          {MSG_HOST_REENABLED,
           {L"KOVAWsCoreSvr", L"disabled (4)", L"3"},
           L"The service KOVAWsCoreSvr was found with start type disabled (4) and was set back "
           L"to automatic start. Times since the last record of this: 3."},
          {MSG_HOST_RESTARTED,
           {L"KOVAWsCoreSvr", L"12 s ago", L"1"},
           L"The service KOVAWsCoreSvr was found not running and was started again. Last seen "
           L"running: 12 s ago. Times since the last record of this: 1."},
          {MSG_HOST_START_FAILED,
           {L"KOVAWsCoreSvr", L"0x00000422", L"Service is disabled", L"120"},
           L"The service KOVAWsCoreSvr could not be started: error 0x00000422 (Service is "
           L"disabled). Times since the last record of this: 120."},
          {MSG_HOST_NOT_REGISTERED,
           {L"KOVAWsCoreSvr"},
           L"The service KOVAWsCoreSvr is not registered. The monitor keeps checking for it."},
          {MSG_INSTALL_REFUSED,
           {L"install refused, C:\\x: writable by others."},
           L"The monitor was not installed: install refused, C:\\x: writable by others."},
          {MSG_HOST_HUNG_ENDED,
           {L"KOVAWsCoreSvr", L"8080", L"3", L"1234", L"30", L"1"},
           L"The service KOVAWsCoreSvr stopped answering on port 8080 (3 failed probes in a row, "
           L"process 1234). It did not stop, so its process was ended after 30 s, and the service "
           L"was started again. Times since the last record of this: 1."},
          {MSG_SETTING_CLAMPED,
           {L"ProbeTimeoutSeconds", L"60", L"1..4", L"4"},
           L"The monitor's setting ProbeTimeoutSeconds is 60, outside 1..4; 4 is used."},
          {MSG_SETTING_UNREADABLE,
           {L"ProbePort", L"type REG_SZ (1)", L"0"},
           L"The monitor's setting ProbePort could not be used (type REG_SZ (1)); its default 0 "
           L"is used."},
          {MSG_HOST_RESTART_BACKED_OFF,
           {L"KOVAWsCoreSvr", L"4", L"1066", L"1", L"10", L"1"},
           L"The service KOVAWsCoreSvr stopped again soon after its start 4 times in a row "
           L"(within 60 seconds of a start, or before it reported running). Its last exit code "
           L"was 1066 (service-specific exit code 1). It is started again in 10 seconds; the wait "
           L"doubles with each further quick failure, up to 300 seconds, and ten minutes of "
           L"running ends the back-off. Times since the last record of this: 1."},
          {MSG_HOST_BACKOFF_ENDED,
           {L"KOVAWsCoreSvr", L"7", L"1"},
           L"The service KOVAWsCoreSvr has run for 10 minutes after 7 quick failures in a row: "
           L"its restarts are no longer backed off. Times since the last record of this: 1."},
      });
}

TEST(MessageTables, ThePluginRendersEachRecordWithItsInserts) {
  EXPECT_EQ(0xC00000C8u, MSG_LOG_STOPPED);
  EXPECT_EQ(0x400000C9u, MSG_LOG_RESUMED);
  EXPECT_EQ(0x800000CAu, MSG_LOG_FOLDER_REPAIRED);
  EXPECT_EQ(0xC00000D2u, MSG_NOLVEX_NOT_LOADED);
  EXPECT_EQ(0xC00000D3u, MSG_NOLVEX_ENTRY_MISSING);
  EXPECT_EQ(0x800000DCu, MSG_SYNC_URL_EMPTY);
  EXPECT_EQ(0x800000DDu, MSG_SYNC_FAILED);
  EXPECT_EQ(0x400000DEu, MSG_SYNC_WORKS);
  ExpectRendered(
      "kova_websocket.dll",
      {
          {MSG_LOG_STOPPED,
           {L"C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\", L"a link"},
           L"The plug-in stopped writing its log: C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\: a "
           L"link."},
          {MSG_LOG_RESUMED,
           {L"C:\\KOVAROOT\\"},
           L"The plug-in writes its log again: C:\\KOVAROOT\\."},
          {MSG_LOG_FOLDER_REPAIRED,
           {L"C:\\KOVAROOT\\: Everyone could write", L"4"},
           L"The access list of the log folder was repaired: C:\\KOVAROOT\\: Everyone could "
           L"write. Times since the last record of this: 4."},
          {MSG_NOLVEX_NOT_LOADED,
           {L"Nolvex.dll", L"0x0000007e", L"Module not found"},
           L"The client utility library Nolvex.dll could not be loaded: error 0x0000007e "
           L"(Module not found)."},
          {MSG_NOLVEX_ENTRY_MISSING,
           {L"Nolvex.dll", L"WS_FreeData", L"0x0000007f"},
           L"The client utility library Nolvex.dll has no entry WS_FreeData: error 0x0000007f."},
          {MSG_SYNC_URL_EMPTY,
           {L"SyncSocketState"},
           L"The sync report SyncSocketState was not sent: the server's URL is empty."},
          {MSG_SYNC_FAILED,
           {L"SyncRegisterInfo", L"no answer came back"},
           L"The sync report SyncRegisterInfo failed: no answer came back."},
          {MSG_SYNC_WORKS, {L"SyncSocketState"}, L"The sync report SyncSocketState works again."},
      });
}

// Every record written as repeating shows, in the text a reader sees, how many times its
// condition occurred: rendered with its own inserts and the count the reporter appends.
void ExpectCountShown(const char* file, const kova_events::RepeatingRecord* records,
                      std::size_t count) {
  DataFile module(kova_test::ExeDir() + file);
  ASSERT_NE(nullptr, module.get()) << file << ": error " << GetLastError();
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::wstring> inserts;
    for (std::size_t n = 1; n <= records[i].inserts; ++n) {
      inserts.push_back(L"<insert " + std::to_wstring(n) + L">");
    }
    inserts.push_back(L"7919");
    DWORD error = 0;
    const std::wstring text = Render(module.get(), records[i].id, inserts, &error);
    EXPECT_NE(std::wstring::npos, text.find(L"7919"))
        << file << " 0x" << std::hex << records[i].id << " error " << error << ": "
        << std::string(text.begin(), text.end());
  }
}

TEST(MessageTables, EveryRepeatingRecordShowsItsCount) {
  ExpectCountShown("kova_websocket.dll", kPluginRepeatingRecords,
                   sizeof kPluginRepeatingRecords / sizeof kPluginRepeatingRecords[0]);
  ExpectCountShown("KOVAWsSvrMonitor.exe", kova_monitor::kMonitorRepeatingRecords,
                   sizeof kova_monitor::kMonitorRepeatingRecords /
                       sizeof kova_monitor::kMonitorRepeatingRecords[0]);
}

}  // namespace
