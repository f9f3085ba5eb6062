// The two timer exports end to end: the real kova_websocket.dll under the substitute host, the
// Nolvex.dll double recording each sync call and answering as scripted, and the IPHLPAPI.DLL
// double showing this program as the holder of the configured port.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clog.h"
#include "iphlpapi_fixture.h"
#include "log_capture.h"
#include "nolvex_control.h"
#include "plugin_host.h"
#include "stack_guard.h"
#include "sync_test_util.h"
#include "test_util.h"

namespace {

using nolvex_double::Behaviour;
using nolvex_double::Entry;
using nolvex_double::Variant;

const char kOrigin[] = "https://sync.example";
const char kPathname[] = "/api/sync";
// The signature is the MD5 of this key text followed by the ten-digit timestamp taken from the
// URL, as ExpectSignedRequest recomputes it.
const char kSignKey[] = "C5A87E2019BD4F6E83D7A0B2E49C1F70";
// These are scripted answers. A registration answer with data false is a refusal, and the
// socket-state answer given to the registration export fails to decode.
const char kSocketAccepted[] = R"({"method":"SyncSocketState","data":true})";
const char kRegisterAccepted[] = R"({"method":"SyncRegisterInfo","data":true})";
const char kRegisterRefused[] = R"({"method":"SyncRegisterInfo","data":false})";

using TimerFn = void(WINAPI*)();

// Each test starts with a fresh conf, a reset library double on its full variant, and a port table
// naming this process as holder of 28443. The plug-in is loaded only by Load, so a parameterised
// test can pick another variant before loading.
class SyncTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    // An empty error means the IPHLPAPI double is in place; the port-holder lookup relies on it.
    ASSERT_EQ("", iphlpapi_.error());
    // There is one listening row on 28443 owned by this process, which matches both Port and
    // ProcName in the conf below.
    iphlpapi_.SetRows({{kTcpListen, 28443, GetCurrentProcessId()}});
    WriteConf(std::string("[Default]\r\norigin=") + kOrigin + "\r\npathname=" + kPathname +
              "\r\nPort=28443\r\nProcName=" + OwnExeName() + "\r\n");
    // Reset comes before UseVariant so that each test begins from the double's default state and
    // then selects the full set of entries.
    nolvex_double::Reset();
    nolvex_double::UseVariant(Variant::kFull);
  }
  void TearDown() override {
    // The host is released first so the plug-in is unloaded before its conf is deleted and the
    // default DLL search order is restored.
    host_.reset();
    DeleteFileA(ConfPath().c_str());
    SetDllDirectoryA(nullptr);
  }

  static std::string ConfPath() { return kova_test::ExeDir() + "Nolvex.conf"; }
  static void WriteConf(const std::string& body) {
    ASSERT_TRUE(kova_test::WriteFileBytes(ConfPath(), body));
  }

  // Loads the plug-in (without calling kova_ws_init) and resolves both timers.
  void Load() {
    // Constructing the host loads the plug-in; loaded() must be true before any export is looked
    // up.
    host_ = std::make_unique<host_double::PluginHost>();
    ASSERT_TRUE(host_->loaded());
    // The cast goes through a plain function pointer so the export address converts to the WINAPI
    // timer type.
    socketState_ = reinterpret_cast<TimerFn>(
        reinterpret_cast<void (*)()>(host_->Export("timer_SyncSocketState")));
    registerInfo_ = reinterpret_cast<TimerFn>(
        reinterpret_cast<void (*)()>(host_->Export("timer_SyncRegisterInfo")));
    ASSERT_NE(nullptr, socketState_);
    ASSERT_NE(nullptr, registerInfo_);
  }

  IphlpapiDouble iphlpapi_{"both"};
  std::unique_ptr<host_double::PluginHost> host_;
  TimerFn socketState_ = nullptr;
  TimerFn registerInfo_ = nullptr;
};

// The URL is the connect URL plus the query; the timestamp in it is the body's, and the
// signature is the MD5 of the key then that timestamp.
void ExpectSignedRequest(const nolvex_double::SyncCall& call, const std::string& expectedBody) {
  // The regex is static, so it is compiled once for all calls. Group 1 is the ten-digit timestamp
  // and group 2 is the 32 uppercase hex digits of the signature.
  static const std::regex kUrl(
      R"(https://sync\.example:28443/api/sync\?clientId=7B19D0E6A2C84F53B07E6A1D9C24F815)"
      R"(&timestamp=(\d{10})&sign=([0-9A-F]{32}))");
  std::smatch m;
  // An ASSERT inside this void helper returns only from the helper; the calling test goes on.
  ASSERT_TRUE(std::regex_match(call.url, m, kUrl)) << call.url;
  const std::string stamp = m[1], sign = m[2];
  // The signature is recomputed independently with the system MD5 over key plus stamp, so the URL
  // alone cannot make it pass.
  EXPECT_EQ(SystemMd5UpperHex(kSignKey + stamp), sign);
  std::string body = expectedBody;
  // The six-character marker $STAMP is replaced with the URL's timestamp, so the body and the URL
  // must carry the same time.
  body.replace(body.find("$STAMP"), 6, stamp);
  EXPECT_EQ(body, call.body);
  // The length handed to the library alongside the body must equal its byte count.
  EXPECT_EQ(static_cast<int>(body.size()), call.body_length);
}

// This is the 113-byte template. Once the ten-digit stamp replaces the six-character $STAMP it
// becomes 117 bytes, which the first test checks.
const char kSocketBody[] =
    "{\"data\":{\"socketCode\":\"92990100000000000X\",\"socketPort\":\"28443\","
    "\"timeStamp\":\"$STAMP\"},\"method\":\"SyncSocketState\"}";
const char kRegisterBody[] =
    "{\"data\":{\"socketCode\":\"92990100000000000X\",\"socketName\":\"Kovatrust\","
    "\"socketNameSimpl\":\"KOVA\",\"socketPort\":\"28443\",\"timeStamp\":\"$STAMP\"},"
    "\"method\":\"SyncRegisterInfo\"}";

TEST_F(SyncTimerTest, SocketStateSendsTheSignedReportAndJudgesTheAnswer) {
  Load();
  // The library double records the call and returns this text as the answer.
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(kSocketAccepted));
  LogCapture log;
  kova_test::StackChecked(socketState_);

  const auto calls = nolvex_double::SyncCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(Entry::kSyncSocketState, calls[0].entry);
  ExpectSignedRequest(calls[0], kSocketBody);
  // The expected value 117 comes from 113 - 6 + 10.
  EXPECT_EQ(117, calls[0].body_length);
  // The answer text went back to the library's free entry exactly once, and no buffer the library
  // gave out is left outstanding.
  EXPECT_EQ(std::vector<std::string>{kSocketAccepted}, nolvex_double::FreedTexts());
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());

  // The full success trace is: the URL, the library call, the raw answer, the decoded result flag
  // 1, the success line, then the end.
  const std::vector<std::string> expected = {"starting",
                                             "strURL=" + calls[0].url,
                                             "g_pfWS_SyncSocketState begin...",
                                             "g_pfWS_SyncSocketState ok.",
                                             std::string("strRes = ") + kSocketAccepted,
                                             "res.result_=1",
                                             "SyncSocketState ok.",
                                             "ending ok"};
  EXPECT_EQ(expected, log.MessagesOf("timer_SyncSocketState")) << log.Dump();
  // Every line of a successful run of this export is logged at trace level.
  for (const auto& l : log.Lines()) {
    if (l.function == "timer_SyncSocketState") {
      EXPECT_EQ(CLOG_TRACE, LevelOf(l)) << l.message;
    }
  }
}

TEST_F(SyncTimerTest, RegistrationAcceptedOnceIsNeverSentAgain) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  {
    LogCapture log;
    kova_test::StackChecked(registerInfo_);
    const auto calls = nolvex_double::SyncCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(Entry::kSyncRegisterInfo, calls[0].entry);
    ExpectSignedRequest(calls[0], kRegisterBody);
    const std::vector<std::string> expected = {"starting",
                                               "strURL=" + calls[0].url,
                                               "g_pfWS_SyncRegisterInfo begin...",
                                               "g_pfWS_SyncRegisterInfo ok.",
                                               std::string("strRes = ") + kRegisterAccepted,
                                               "res.result_=1",
                                               "SyncRegisterInfo ok.",
                                               "ending ok"};
    EXPECT_EQ(expected, log.MessagesOf("timer_SyncRegisterInfo")) << log.Dump();
  }
  // After acceptance, each call only logs its start and end and never reaches the library; this is
  // repeated three times.
  for (int i = 0; i < 3; ++i) {
    LogCapture log;
    kova_test::StackChecked(registerInfo_);
    EXPECT_EQ((std::vector<std::string>{"starting", "ending ok"}),
              log.MessagesOf("timer_SyncRegisterInfo"))
        << log.Dump();
  }
  // Four registration runs made only one library call.
  EXPECT_EQ(1u, nolvex_double::SyncCalls().size());
  // The socket state goes on being sent.
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(kSocketAccepted));
  // The two socket-state calls bring the total to 1 + 2 = 3.
  kova_test::StackChecked(socketState_);
  kova_test::StackChecked(socketState_);
  EXPECT_EQ(3u, nolvex_double::SyncCalls().size());
}

TEST_F(SyncTimerTest, RegistrationRefusedOrUndecodableIsSentAgainNextTime) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterRefused));
  {
    LogCapture log;
    kova_test::StackChecked(registerInfo_);
    const auto messages = log.MessagesOf("timer_SyncRegisterInfo");
    // Only the tail is checked: result flag 0, the error line, then a normal end.
    ASSERT_GE(messages.size(), 3u) << log.Dump();
    EXPECT_EQ("res.result_=0", messages[messages.size() - 3]);
    EXPECT_EQ("SyncRegisterInfo result is false.", messages[messages.size() - 2]);
    EXPECT_EQ("ending ok", messages.back());
    // The refusal is logged at error level.
    EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncRegisterInfo", "SyncRegisterInfo result is false."));
  }
  // The answer to the other report does not decode: state unchanged, sent again.
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kSocketAccepted));
  {
    LogCapture log;
    kova_test::StackChecked(registerInfo_);
    EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncRegisterInfo", "res.Decode error.")) << log.Dump();
    // The decode error is the last line, so this run has no "ending ok".
    EXPECT_EQ("res.Decode error.", log.MessagesOf("timer_SyncRegisterInfo").back());
  }
  // The calls so far are refused, undecodable and accepted; the fourth is not sent because the
  // third was accepted, giving 3.
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  kova_test::StackChecked(registerInfo_);
  kova_test::StackChecked(registerInfo_);
  EXPECT_EQ(3u, nolvex_double::SyncCalls().size());
  // The refused and undecodable answers were freed too.
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
}

TEST_F(SyncTimerTest, ErrorCodeIsLoggedAndTheAnswerLeftAlone) {
  Load();
  // The library hands out a text even though it reports an error: it is neither read nor freed.
  nolvex_double::SetBehaviour(Entry::kSyncSocketState,
                              Behaviour::Answer(kSocketAccepted, static_cast<int>(0x80072EE7)));
  // This scripts code -2 with no answer text at all.
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::NullAnswer(-2));
  LogCapture log;
  kova_test::StackChecked(socketState_);
  kova_test::StackChecked(registerInfo_);
  // Neither answer was freed, so the one real text remains the single outstanding buffer.
  EXPECT_EQ(0, nolvex_double::FreeCount());
  EXPECT_EQ(1, nolvex_double::OutstandingBuffers());
  // The code is logged as unsigned 32-bit lowercase hex, so -2 shows as 0xfffffffe below.
  EXPECT_EQ("g_pfWS_SyncSocketState error,ret=0x80072ee7",
            log.MessagesOf("timer_SyncSocketState").back())
      << log.Dump();
  EXPECT_TRUE(
      log.Has(CLOG_ERROR, "timer_SyncSocketState", "g_pfWS_SyncSocketState error,ret=0x80072ee7"));
  EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncRegisterInfo",
                      "g_pfWS_SyncRegisterInfo error,ret=0xfffffffe"));
  // A failed registration is tried again.
  kova_test::StackChecked(registerInfo_);
  // The count is the socket-state call, the failed registration and its retry.
  EXPECT_EQ(3u, nolvex_double::SyncCalls().size());
}

// An exception the library throws ends the run at the boundary: the fatal-error line, no crash of
// the host, and a registration that threw is tried again on the next call.
TEST_F(SyncTimerTest, ExceptionFromTheLibraryEndsTheRunWithTheFatalErrorLine) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Throw());
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Throw());
  LogCapture log;
  kova_test::StackChecked(socketState_);
  kova_test::StackChecked(registerInfo_);
  // The run ends on the fatal-error line for socket state, and the registration writes the same
  // line at error level.
  EXPECT_EQ("receive a fatal error!!!", log.MessagesOf("timer_SyncSocketState").back())
      << log.Dump();
  EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncRegisterInfo", "receive a fatal error!!!"))
      << log.Dump();
  // A registration that threw was not marked as done, so this call reaches the library again as
  // the third call.
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  kova_test::StackChecked(registerInfo_);
  EXPECT_EQ(3u, nolvex_double::SyncCalls().size());
  // The exceptions left no buffer outstanding.
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
}

TEST_F(SyncTimerTest, SuccessWithoutAnswerIsAnError) {
  Load();
  // A success code of 0 with no answer text.
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::NullAnswer(0));
  LogCapture log;
  kova_test::StackChecked(socketState_);
  const auto messages = log.MessagesOf("timer_SyncSocketState");
  ASSERT_GE(messages.size(), 2u);
  // The call is reported ok before the missing answer is noticed; with nothing to free, the free
  // count stays 0.
  EXPECT_EQ("g_pfWS_SyncSocketState ok.", messages[messages.size() - 2]);
  EXPECT_EQ("pszRes == NULL", messages.back());
  EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncSocketState", "pszRes == NULL"));
  EXPECT_EQ(0, nolvex_double::FreeCount());
}

TEST_F(SyncTimerTest, AnswersTheJsonLibraryRejectsEndTheCallNormally) {
  Load();
  // This answer is 100000 nested arrays; the other answer is a top-level array instead of an
  // object. Both end on the fatal-error line.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& answer :
       {std::string(R"([{"method":"SyncSocketState","data":true}])"), deep}) {
    // A reset for each answer keeps FreedTexts down to this round's text.
    nolvex_double::Reset();
    nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(answer));
    LogCapture log;
    kova_test::StackChecked(socketState_);
    const auto messages = log.MessagesOf("timer_SyncSocketState");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ("receive a fatal error!!!", messages.back()) << log.Dump();
    EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncSocketState", "receive a fatal error!!!"));
    // The answer was copied and given back before it was judged.
    EXPECT_EQ(std::vector<std::string>{answer}, nolvex_double::FreedTexts());
  }
}

TEST_F(SyncTimerTest, AnAnswerWithLineBreaksAndControlBytesStaysOnItsOwnLogLine) {
  Load();
  // The text is shaped like a full log entry with its own function name f, and it follows a CRLF
  // in the answer.
  const std::string forged =
      "[2026-01-01 00:00:00.000] [trace] [x.exe](1.2) [a.cpp(1)] [f]: forged";
  const std::string answer = std::string(kSocketAccepted) + "\r\n" + forged + "\x1b[0m\x1a";
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(answer));
  LogCapture log;
  kova_test::StackChecked(socketState_);
  const std::vector<std::string> messages = log.MessagesOf("timer_SyncSocketState");
  // CR, LF, ESC and byte 0x1A are written as \xHH escapes in uppercase hex, so the whole answer
  // stays inside one message.
  const std::string logged =
      std::string("strRes = ") + kSocketAccepted + "\\x0D\\x0A" + forged + "\\x1B[0m\\x1A";
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), logged)) << log.Dump();
  // No message may hold the forged text followed by a newline, and no parsed line may carry the
  // forged function name.
  for (const kova_test::LogLine& line : log.Lines()) {
    EXPECT_EQ(std::string::npos, line.message.find("forged\n")) << "a continuation line";
    EXPECT_NE("f", line.function) << "a forged line";
  }
  // Escaping the log line does not change the text given back to the library.
  EXPECT_EQ(std::vector<std::string>{answer}, nolvex_double::FreedTexts());
}

TEST_F(SyncTimerTest, EmptyConnectUrlSendsNothing) {
  Load();
  // The conf is rewritten after Load with no pathname and a ProcName that matches no listener, so
  // no connect URL is built and neither export calls the library.
  WriteConf("[Default]\r\norigin=o\r\nPort=28443\r\nProcName=someone-else.exe\r\n");
  LogCapture log;
  kova_test::StackChecked(socketState_);
  kova_test::StackChecked(registerInfo_);
  EXPECT_TRUE(nolvex_double::SyncCalls().empty());
  EXPECT_EQ("strURL len is zero.", log.MessagesOf("timer_SyncSocketState").back()) << log.Dump();
  EXPECT_EQ("strURL len is zero.", log.MessagesOf("timer_SyncRegisterInfo").back());
  // The empty URL is logged at error level.
  EXPECT_TRUE(log.Has(CLOG_ERROR, "timer_SyncRegisterInfo", "strURL len is zero."));
}

// Each case holds one library set-up and whether each timer is expected to reach the library.
struct MissingEntryCase {
  const char* name;
  // When true, no library is provided and the variant field is ignored.
  bool noLibrary;
  Variant variant;
  bool socketStateRuns;
  bool registerInfoRuns;
};

// gtest prints the case by its name in failure output.
void PrintTo(const MissingEntryCase& c, std::ostream* os) { *os << c.name; }

class SyncTimerBinding : public SyncTimerTest,
                         public testing::WithParamInterface<MissingEntryCase> {};

TEST_P(SyncTimerBinding, TimerRunsOnlyWithItsEntryAndTheReleaseEntry) {
  const MissingEntryCase& c = GetParam();
  // The variant is chosen before Load so the plug-in binds against that set of entries.
  if (c.noLibrary) {
    nolvex_double::UseNoLibrary();
  } else {
    nolvex_double::UseVariant(c.variant);
  }
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(kSocketAccepted));
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  LogCapture log;
  kova_test::StackChecked(socketState_);
  kova_test::StackChecked(registerInfo_);
  const auto socket = log.MessagesOf("timer_SyncSocketState");
  const auto reg = log.MessagesOf("timer_SyncRegisterInfo");
  ASSERT_FALSE(socket.empty());
  ASSERT_FALSE(reg.empty());
  EXPECT_EQ("starting", socket.front());
  // A timer lacking its own entry or the free entry stops on the NULL line; otherwise it ends
  // normally.
  EXPECT_EQ(
      c.socketStateRuns ? "ending ok" : "g_pfWS_SyncSocketState == NULL || g_pfWS_FreeData == NULL",
      socket.back())
      << log.Dump();
  EXPECT_EQ(c.registerInfoRuns ? "ending ok"
                               : "g_pfWS_SyncRegisterInfo == NULL || g_pfWS_FreeData == NULL",
            reg.back())
      << log.Dump();
  // Each timer that runs makes exactly one library call.
  EXPECT_EQ((c.socketStateRuns ? 1u : 0u) + (c.registerInfoRuns ? 1u : 0u),
            nolvex_double::SyncCalls().size());
  if (c.noLibrary) {
    // With no library, the binding step logs the failed load at error level.
    EXPECT_TRUE(log.Has(CLOG_ERROR, "LoadNolvexFunction", "LoadLibraryExA(Nolvex.dll) error."));
  }
}

// Without FreeData neither timer runs. Without DoCommand both still run, since each needs only its
// own entry and FreeData.
const MissingEntryCase kMissingEntryCases[] = {
    {"NoLibrary", true, Variant::kFull, false, false},
    {"NoFreeData", false, Variant::kWithoutFreeData, false, false},
    {"NoSyncSocketState", false, Variant::kWithoutSyncSocketState, false, true},
    {"NoSyncRegisterInfo", false, Variant::kWithoutSyncRegisterInfo, true, false},
    {"NoDoCommand", false, Variant::kWithoutDoCommand, true, true},
};

// Each instance is named after its case, for example Case/SyncTimerBinding.NoFreeData.
INSTANTIATE_TEST_SUITE_P(Case, SyncTimerBinding, testing::ValuesIn(kMissingEntryCases),
                         [](const testing::TestParamInfo<MissingEntryCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(SyncTimerTest, TimerBeforeInitSetsEverythingUpItself) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(kSocketAccepted));
  LogCapture log;
  kova_test::StackChecked(socketState_);
  ASSERT_EQ(1u, nolvex_double::SyncCalls().size());
  EXPECT_EQ("ending ok", log.MessagesOf("timer_SyncSocketState").back()) << log.Dump();
  // The export set up the plug-in's log (these lines reached the file) and bound the library.
  const auto binding = log.MessagesOf("LoadNolvexFunction");
  // The exports bound the library without kova_ws_init: the load line appears exactly once.
  EXPECT_EQ(1, std::count(binding.begin(), binding.end(), "LoadLibraryExA(Nolvex.dll) ok."));
  // kova_ws_init finds the binding in place: no second load.
  const size_t bindingLines = binding.size();
  // Init runs after a timer has already bound the library, so it must not load it again.
  ASSERT_NE(nullptr, host_->Init());
  EXPECT_EQ(bindingLines, log.MessagesOf("LoadNolvexFunction").size()) << log.Dump();
  // The binding step inside init logs only its begin and end lines.
  EXPECT_EQ((std::vector<std::string>{"LoadNolvexFunction begin...", "LoadNolvexFunction end."}),
            log.MessagesOf("kova_ws_init"));
}

// Many first calls at once on a freshly loaded plug-in: every one-time set-up is made once and
// the registration, accepted by the first answer, is sent exactly once.
TEST_F(SyncTimerTest, OverlappingFirstCallsSetUpOnceAndRegisterOnce) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer(kSocketAccepted));
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  LogCapture log;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Eight threads are started: odd indices run socket state and even indices run registration,
  // four of each.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (i % 2) {
        kova_test::StackChecked(socketState_);
      } else {
        kova_test::StackChecked(registerInfo_);
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  int socketCalls = 0, registerCalls = 0;
  for (const auto& call : nolvex_double::SyncCalls()) {
    (call.entry == Entry::kSyncSocketState ? socketCalls : registerCalls)++;
  }
  // All four socket-state calls are sent, but only one of the four registration calls is sent.
  EXPECT_EQ(4, socketCalls);
  EXPECT_EQ(1, registerCalls);
  const auto binding = log.MessagesOf("LoadNolvexFunction");
  EXPECT_EQ(1, std::count(binding.begin(), binding.end(), "LoadLibraryExA(Nolvex.dll) ok."))
      << log.Dump();
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  const auto reg = log.MessagesOf("timer_SyncRegisterInfo");
  // All four registration runs end normally, and only one logs the acceptance.
  EXPECT_EQ(4, std::count(reg.begin(), reg.end(), "ending ok"));
  EXPECT_EQ(1, std::count(reg.begin(), reg.end(), "SyncRegisterInfo ok."));
}

// This thread entry runs the timer passed as its parameter.
DWORD WINAPI RunTimer(void* timer) {
  kova_test::StackChecked(reinterpret_cast<TimerFn>(timer));
  return 0;
}

// The library may call back into the plug-in from inside its own call (its own timer, a
// callback on the same thread). The registration export holds no lock across the library's
// call, so the nested call returns at once, sends nothing, and the outer call ends normally.
TEST_F(SyncTimerTest, RegistrationCalledBackFromInsideTheLibraryReturns) {
  Load();
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterRefused));
  // The counter lets only the first hook invocation re-enter registration, so the nesting stops at
  // one level.
  std::atomic<int> nested{0};
  TimerFn registerInfo = registerInfo_;
  // The hook runs inside the library double's registration call, before it answers.
  nolvex_double::SetDuringSync([&](Entry entry) {
    if (entry == Entry::kSyncRegisterInfo && nested++ == 0) kova_test::StackChecked(registerInfo);
  });
  LogCapture log;
  // On a thread of its own, so that a call that waits for itself fails this test rather than
  // hanging the program.
  HANDLE thread =
      CreateThread(nullptr, 0, RunTimer, reinterpret_cast<void*>(registerInfo), 0, nullptr);
  ASSERT_NE(nullptr, thread);
  // WAIT_OBJECT_0 means the outer call, together with its nested call, finished within 20000 ms.
  const DWORD waited = WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  ASSERT_EQ(WAIT_OBJECT_0, waited) << "the call from inside the library waits for the outer call";
  // The hook is cleared so the later calls run without nesting.
  nolvex_double::SetDuringSync(nullptr);

  // One library call was made: the nested run saw registration in progress, logged that, and ended
  // normally. That gives two "ending ok" lines and one refusal.
  EXPECT_EQ(1, nested.load());
  EXPECT_EQ(1u, nolvex_double::SyncCalls().size());
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  const auto reg = log.MessagesOf("timer_SyncRegisterInfo");
  EXPECT_EQ(1, std::count(reg.begin(), reg.end(), "another call is sending the registration"))
      << log.Dump();
  EXPECT_EQ(1, std::count(reg.begin(), reg.end(), "SyncRegisterInfo result is false."));
  EXPECT_EQ(2, std::count(reg.begin(), reg.end(), "ending ok"));

  // The turn was given back: the next call sends the report again and its acceptance holds.
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::Answer(kRegisterAccepted));
  kova_test::StackChecked(registerInfo_);
  kova_test::StackChecked(registerInfo_);
  // The count is the refused call plus the accepted one; the last call is not sent.
  EXPECT_EQ(2u, nolvex_double::SyncCalls().size());
}

}  // namespace
