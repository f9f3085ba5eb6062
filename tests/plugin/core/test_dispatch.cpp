// Request dispatch through the real DLL: the library's answer goes to the client unchanged and
// its buffer back to the library; every missing answer becomes the error object; the message
// bytes, the client's identity and the send context cross the boundaries exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "stack_guard.h"
#include "system_md5.h"
#include "test_util.h"

namespace {

using kova_test::kErrorObject;
using kova_test::Lines;
using kova_test::LinesOf;
using nolvex_double::Behaviour;
using nolvex_double::Entry;
using nolvex_double::Variant;

using DispatchTest = kova_test::PluginCoreTest;

// The double returns 1234 with its text, yet the log shows ret(0). The logged code is therefore
// the plug-in's own result for an answer it received, not the library's return value.
TEST_F(DispatchTest, TheLibrarysAnswerReachesTheClientUnchangedAndIsFreedOnce) {
  Start(Variant::kFull);
  nolvex_double::SetBehaviour(Entry::kDoCommand, Behaviour::Answer("x", /*result=*/1234));
  server_.SetClient(4321, "C:\\clients\\app.exe");
  server_.SetSendResult(77);
  void* const context = reinterpret_cast<void*>(std::uintptr_t{0x1234ABCD});

  // Message returns what on_message returned, which here is send's result of 77, not anything from
  // the library.
  EXPECT_EQ(77, Message("{\"method\":\"A\"}", context));

  const auto sends = server_.Sends();
  ASSERT_EQ(1u, sends.size());
  EXPECT_EQ(context, sends[0].context);
  EXPECT_EQ("x", sends[0].bytes);
  // nul_follows checks that a NUL comes right after the sent length, so the host may also read the
  // answer as a C string.
  EXPECT_TRUE(sends[0].nul_follows);
  const auto calls = nolvex_double::DoCommandCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(4321, calls[0].pid);
  EXPECT_EQ("C:\\clients\\app.exe", calls[0].path);
  EXPECT_EQ("{\"method\":\"A\"}", calls[0].request);
  // The buffer "x" went back through WS_FreeData exactly once. No buffer is left outstanding, and
  // no pointer the library never handed out was freed.
  EXPECT_EQ(std::vector<std::string>{"x"}, nolvex_double::FreedTexts());
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  EXPECT_EQ(0, nolvex_double::UnknownFrees());
  EXPECT_EQ(0, server_.QueriesNotPreset());

  // One message gives five lines: entry, client identity, request text, the do_call_ax result with
  // the answer, and send's result.
  EXPECT_EQ(
      (Lines{{"trace", "wbs_on_message..."},
             {"trace",
              "wbs_on_message,client pid(4321) client path(C:\\clients\\app.exe) do request..."},
             {"trace", "wbs_on_message,client request data({\"method\":\"A\"})..."},
             {"trace", "wbs_on_message,do_call_ax ret(0) response(x)..."},
             {"trace", "wbs_on_message,server->send,ret=77"}}),
      LinesOf("wbs_on_message"));
  EXPECT_EQ((Lines{{"trace", "do_call_ax ..."}}), LinesOf("do_call_ax"));
}

// Each case is a different way of getting no usable answer: null, empty, a code without text, no
// library, no WS_DoCommand entry, or a throw. Every one must send kErrorObject, log ret(60000),
// and add its own do_call_ax error line where it has one.
TEST_F(DispatchTest, EveryMissingAnswerIsTheErrorObjectWithItsLogLine) {
  enum class Library { kFull, kNone, kWithoutDoCommand };
  const struct {
    const char* name;
    Library library;
    Behaviour behaviour;
    Lines do_call_ax_lines;
  } cases[] = {
      {"null answer", Library::kFull, Behaviour::NullAnswer(0), {{"trace", "do_call_ax ..."}}},
      {"empty answer", Library::kFull, Behaviour::Answer(""), {{"trace", "do_call_ax ..."}}},
      {"non-zero code, no text",
       Library::kFull,
       Behaviour::NullAnswer(10014),
       {{"trace", "do_call_ax ..."}}},
      {"no library",
       Library::kNone,
       Behaviour::Answer("unused"),
       {{"trace", "do_call_ax ..."}, {"error", "g_pfWS_DoCommand NULL."}}},
      {"library without WS_DoCommand",
       Library::kWithoutDoCommand,
       Behaviour::Answer("unused"),
       {{"trace", "do_call_ax ..."}, {"error", "g_pfWS_DoCommand NULL."}}},
      {"exception in the library",
       Library::kFull,
       Behaviour::Throw(),
       {{"trace", "do_call_ax ..."}, {"error", "do_call_ax,receive a fatal error!!! \r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();  // the previous case's plug-in and library go first
    // The log tree is removed so that LinesOf reads only this case's lines. The double is reset so
    // that its counters start from zero.
    ASSERT_TRUE(kova_test::RemoveLogTree());
    nolvex_double::Reset();
    nolvex_double::SetBehaviour(Entry::kDoCommand, c.behaviour);
    if (c.library == Library::kNone) {
      StartWithoutLibrary();
    } else {
      Start(c.library == Library::kFull ? Variant::kFull : Variant::kWithoutDoCommand);
    }
    host_double::FakeServer server;
    server.SetSendResult(5);
    EXPECT_EQ(5, kova_test::StackChecked(table_->on_message, nullptr, server.get(), nullptr,
                                         nullptr, "req", 3));

    const auto sends = server.Sends();
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ(kErrorObject, sends[0].bytes);  // exact UTF-8 bytes, no line feed
    EXPECT_TRUE(sends[0].nul_follows);
    EXPECT_EQ(c.do_call_ax_lines, LinesOf("do_call_ax"));
    const Lines on_message = LinesOf("wbs_on_message");
    ASSERT_EQ(5u, on_message.size());
    EXPECT_EQ("wbs_on_message,do_call_ax ret(60000) response(" + std::string(kErrorObject) + ")...",
              on_message[3].second);
    EXPECT_EQ(0, nolvex_double::OutstandingBuffers());  // an empty answer is given back too
    EXPECT_EQ(0, nolvex_double::UnknownFrees());
  }
}

// A missing entry is reported on every request, not just once. Three requests give two do_call_ax
// lines each, six in all.
TEST_F(DispatchTest, EveryRequestWithoutLibraryLogsTheMissingEntryAgain) {
  StartWithoutLibrary();
  for (int i = 0; i < 3; ++i) Message("r");
  EXPECT_EQ(3u, server_.Sends().size());
  Lines expected;
  for (int i = 0; i < 3; ++i) {
    expected.push_back({"trace", "do_call_ax ..."});
    expected.push_back({"error", "g_pfWS_DoCommand NULL."});
  }
  EXPECT_EQ(expected, LinesOf("do_call_ax"));
}

// Without WS_FreeData the answer is still sent whole. Its buffer cannot be returned, so the double
// counts no free and one outstanding buffer.
TEST_F(DispatchTest, WithoutWS_FreeDataTheAnswerIsSentAndTheBufferLeftToTheLibrary) {
  Start(Variant::kWithoutFreeData);
  nolvex_double::SetBehaviour(Entry::kDoCommand, Behaviour::Answer("kept by the library"));
  Message("r");
  ASSERT_EQ(1u, server_.Sends().size());
  EXPECT_EQ("kept by the library", server_.Sends()[0].bytes);
  EXPECT_EQ(0, nolvex_double::FreeCount());
  EXPECT_EQ(1, nolvex_double::OutstandingBuffers());
}

// The library answers "echo:" plus the request. Each test can therefore read the exact bytes
// received both from DoCommandCalls and from the sent answer.
class MessageBytesTest : public kova_test::PluginCoreTest {
 protected:
  void SetUp() override {
    PluginCoreTest::SetUp();
    // The library echoes what it was given.
    nolvex_double::SetDoCommandAnswerer([](const nolvex_double::DoCommandCall& call) {
      return Behaviour::Answer("echo:" + call.request);
    });
    Start(Variant::kFull);
  }
};

// An empty message still reaches the library as an empty request. The request line, index 2, then
// shows empty parentheses.
TEST_F(MessageBytesTest, AnEmptyMessageStillRunsDispatch) {
  Message("");
  ASSERT_EQ(1u, nolvex_double::DoCommandCalls().size());
  EXPECT_EQ("", nolvex_double::DoCommandCalls()[0].request);
  EXPECT_EQ("echo:", server_.Sends().at(0).bytes);
  EXPECT_EQ("wbs_on_message,client request data()...", LinesOf("wbs_on_message").at(2).second);
}

// The five bytes "ab\0cd" reach the library as "ab". The request is taken only up to its first
// NUL, and the log line shows the same two bytes.
TEST_F(MessageBytesTest, BytesAfterANulReachNeitherTheLibraryNorTheLog) {
  Message(std::string("ab\0cd", 5));
  EXPECT_EQ("ab", nolvex_double::DoCommandCalls().at(0).request);
  EXPECT_EQ("echo:ab", server_.Sends().at(0).bytes);
  EXPECT_EQ("wbs_on_message,client request data(ab)...", LinesOf("wbs_on_message").at(2).second);
}

// The length 3 limits the read to "abc", even though the frame holds more bytes and no NUL right
// after them.
TEST_F(MessageBytesTest, OnlyTheGivenNumberOfBytesIsRead) {
  const char frame[] = "abcdef";  // the host's frame need not end in a NUL
  kova_test::StackChecked(table_->on_message, nullptr, server_.get(), nullptr, nullptr, frame, 3);
  EXPECT_EQ("abc", nolvex_double::DoCommandCalls().at(0).request);
}

// The contexts cover null, a small value, a stack address, all bits set and an odd high value.
// Each send must carry its context back in the same order.
TEST_F(MessageBytesTest, TheSendContextGoesBackUnchanged) {
  int local = 0;
  void* const contexts[] = {nullptr, reinterpret_cast<void*>(1), &local,
                            reinterpret_cast<void*>(UINTPTR_MAX),
                            reinterpret_cast<void*>(UINTPTR_MAX / 2 + 12345)};
  for (void* context : contexts) Message("c", context);
  const auto sends = server_.Sends();
  ASSERT_EQ(std::size(contexts), sends.size());
  for (std::size_t i = 0; i < sends.size(); ++i) EXPECT_EQ(contexts[i], sends[i].context);
}

// With an unknown client the library receives pid 0 and a non-null empty path. The log line,
// however, prints the path as "(null)". The client is queried once.
TEST_F(MessageBytesTest, AnUnknownClientIsProcessZeroWithAnEmptyPath) {
  server_.SetClientUnknown();
  Message("who");
  const auto call = nolvex_double::DoCommandCalls().at(0);
  EXPECT_EQ(0, call.pid);
  EXPECT_FALSE(call.path_null);
  EXPECT_EQ("", call.path);
  EXPECT_EQ("wbs_on_message,client pid(0) client path((null)) do request...",
            LinesOf("wbs_on_message").at(1).second);
  EXPECT_EQ(1, server_.ClientQueries());
  EXPECT_EQ(0, server_.QueriesNotPreset());
}

TEST_F(MessageBytesTest, ALargeMessageIsAnsweredAndItsLinesKeepBeginningLengthAndDigest) {
  // The escaped text of a request or answer is cut at 64 KiB (never inside an escape), and its
  // full length and MD5 follow, so that its line keeps the fixed wording around it.
  const struct {
    const char* name;
    std::string request;
    std::string request_shown;   // the escaped beginning the request line shows
    std::string response_shown;  // the same for the answer "echo:" + request
  } cases[] = {
      {"control bytes", "ECHO" + std::string(800000, '\x01'), "ECHO" + Repeat("\\x01", 16383),
       "echo:ECHO" + Repeat("\\x01", 16381)},
      {"five mebibytes of plain text", std::string(5u << 20, 'r'), std::string(65536, 'r'),
       "echo:" + std::string(65531, 'r')},
  };
  // Worked cut for the first case. Each 0x01 escapes to the four characters \x01, so 4 + 16383 × 4
  // = 65536 fills the limit exactly. For the answer, "echo:ECHO" is 9 characters and 9 + 16381 × 4
  // = 65533; one more escape would reach 65537, so the cut stops short rather than split an
  // escape. Plain 'r' bytes fill all 65536 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(kova_test::LogPath().c_str());  // each case reads a fresh log file
    server_.SetSendResult(9);
    EXPECT_EQ(9, Message(c.request));
    const auto sends = server_.Sends();
    ASSERT_FALSE(sends.empty());
    // EXPECT_TRUE on a comparison keeps a failure from printing multi-megabyte strings. The
    // streamed messages show only a short head and the text after 65536.
    EXPECT_TRUE(sends.back().bytes == "echo:" + c.request) << "the answer is sent whole";
    EXPECT_TRUE(sends.back().nul_follows);
    EXPECT_EQ(c.request.size(), nolvex_double::DoCommandCalls().back().request.size());
    const Lines lines = LinesOf("wbs_on_message");
    ASSERT_EQ(5u, lines.size());
    EXPECT_TRUE(lines[2].second == "wbs_on_message,client request data(" + c.request_shown +
                                       CutMarker(c.request) + ")...")
        << lines[2].second.substr(0, 200) << " ... " << lines[2].second.substr(65536);
    EXPECT_TRUE(lines[3].second == "wbs_on_message,do_call_ax ret(0) response(" + c.response_shown +
                                       CutMarker("echo:" + c.request) + ")...")
        << lines[3].second.substr(0, 200) << " ... " << lines[3].second.substr(65536);
    EXPECT_EQ("wbs_on_message,server->send,ret=9", lines[4].second);
  }
}

TEST_F(MessageBytesTest, AMarkerLineSurvivesFortyRequestsOfTwoMegabytes) {
  // The log keeps eleven files of 10 MiB; forty large requests and their answers must not push
  // an earlier line out of them.
  server_.SetRecording(false);
  nolvex_double::SetRecording(false);
  Message("marker request");
  const std::string big(2000000, 'b');
  for (int i = 0; i < 40; ++i) Message(big);
  ASSERT_EQ(41, server_.SendCount());

  const std::string wanted = "wbs_on_message,client request data(marker request)...";
  int found = 0;
  std::size_t cut_lines = 0;
  // The current log, number 0, and backups 1 to 10 are the eleven files. Missing ones are skipped.
  // The marker must appear exactly once across them, and each of the 40 large requests must have
  // its cut line with its length of 2000000.
  for (int number = 0; number <= 10; ++number) {
    const std::string path = number == 0 ? kova_test::LogPath() : kova_test::BackupPath(number);
    if (!kova_test::FileExists(path)) continue;
    std::string error;
    for (const kova_test::LogLine& line :
         kova_test::ParseLog(kova_test::ReadFileBytes(path), &error)) {
      if (line.message == wanted) ++found;
      if (line.message.find("...[cut: 2000000 bytes, md5 ") != std::string::npos) ++cut_lines;
    }
    EXPECT_EQ("", error) << path;
  }
  EXPECT_EQ(1, found);
  EXPECT_EQ(40u, cut_lines) << "one cut request line per large request";
}

// Bytes that no code page defines are passed to the library and sent back unconverted.
TEST_F(MessageBytesTest, BytesOfNoCodePageArePassedOnUnchanged) {
  const std::string odd = "\xff\xfe\x80\x81\xc0\x7f\x01";
  Message(odd);
  EXPECT_EQ(odd, nolvex_double::DoCommandCalls().at(0).request);
  EXPECT_EQ("echo:" + odd, server_.Sends().at(0).bytes);
}

// A null message address with a length of 10 is treated as an empty request and not read, and the
// echo is just "echo:".
TEST_F(MessageBytesTest, ANullMessageAddressIsAnEmptyRequest) {
  kova_test::StackChecked(table_->on_message, nullptr, server_.get(), nullptr, nullptr, nullptr,
                          10);
  EXPECT_EQ("", nolvex_double::DoCommandCalls().at(0).request);
  EXPECT_EQ("echo:", server_.Sends().at(0).bytes);
}

}  // namespace
