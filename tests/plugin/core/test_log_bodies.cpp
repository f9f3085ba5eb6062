// The machine policy over bodies in the log, through the real DLL: with LogBodies 0 a request
// that carries a PIN leaves no byte of its body in the log, only its length and digest; with 1
// or no value the bodies are logged as before. One line at load names the value and the mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core_fixture.h"
#include "log_file_reader.h"
#include "system_md5.h"
#include "test_util.h"

namespace {

using kova_test::LinesOf;
using nolvex_double::Behaviour;
using nolvex_double::Entry;
using nolvex_double::Variant;

constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\KOVA\\WebSocket";

// The policy value as an administrator's template writes it, and gone again after the test.
class LogBodiesTest : public kova_test::PluginCoreTest {
 protected:
  void SetUp() override {
    Clear();
    PluginCoreTest::SetUp();
  }
  void TearDown() override {
    PluginCoreTest::TearDown();
    Clear();
  }
  static void Clear() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kPolicyKey, "LogBodies"); }
  static void Set(DWORD value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_LOCAL_MACHINE, kPolicyKey, "LogBodies", REG_DWORD,
                                             &value, sizeof value));
  }
  static std::string LogBytes() { return kova_test::ReadFileBytes(kova_test::LogPath()); }
  static std::string Marker(const std::string& bytes) {
    return CutMarker(bytes).substr(3);  // without the "..." of a text cut short
  }
};

const char kRequest[] = R"({"method":"VerifyPIN","UserPIN":"314159"})";
const char kAnswer[] = R"({"code":0,"retry":"PIN-OK-271828"})";

TEST_F(LogBodiesTest, OffLeavesNoByteOfABodyOnlyItsLengthAndDigest) {
  Set(0);
  Start(Variant::kFull);
  nolvex_double::SetBehaviour(Entry::kDoCommand, Behaviour::Answer(kAnswer));
  server_.SetClient(4321, "C:\\clients\\app.exe");
  Message(kRequest);

  // The client still gets the whole answer.
  ASSERT_EQ(1u, server_.Sends().size());
  EXPECT_EQ(kAnswer, server_.Sends()[0].bytes);
  const std::string log = LogBytes();
  for (const char* secret : {"314159", "UserPIN", "VerifyPIN", "271828"}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " in\n" << log;
  }
  const auto lines = LinesOf("wbs_on_message");
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("wbs_on_message,client request data(" + Marker(kRequest) + ")...", lines[2].second);
  EXPECT_EQ("wbs_on_message,do_call_ax ret(0) response(" + Marker(kAnswer) + ")...",
            lines[3].second);
  EXPECT_EQ((kova_test::Lines{{"trace",
                               "LogBodies=0: request and answer bodies are replaced by their "
                               "length and md5"}}),
            LinesOf("LoadLogBodiesPolicy"));
}

// Each way the value can stand, and what the log then shows of a request. A value that does not
// say 1 plainly keeps bodies out (a setting meant to keep secrets out fails closed).
TEST_F(LogBodiesTest, EachValueGivesItsModeAndOneLineNamingIt) {
  struct Case {
    const char* name;
    int type;  // REG_DWORD, REG_SZ, or -1 for no value
    DWORD value;
    bool logged;
    const char* line;
  } const cases[] = {
      {"no value", -1, 0, true,
       "LogBodies not set (default 1): request and answer bodies are logged"},
      {"1", REG_DWORD, 1, true, "LogBodies=1: request and answer bodies are logged"},
      {"2", REG_DWORD, 2, false,
       "LogBodies=2: request and answer bodies are replaced by their length and md5"},
      {"text", REG_SZ, 0, false,
       "LogBodies cannot be read (type 1, error 0x00000000): request and answer bodies are "
       "replaced by their length and md5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    ASSERT_TRUE(kova_test::RemoveLogTree());
    if (c.type == REG_DWORD) Set(c.value);
    if (c.type == REG_SZ) {
      ASSERT_EQ(ERROR_SUCCESS,
                RegSetKeyValueA(HKEY_LOCAL_MACHINE, kPolicyKey, "LogBodies", REG_SZ, "1", 2));
    }
    Start(Variant::kFull);
    Message(kRequest);
    EXPECT_EQ((kova_test::Lines{{c.type == REG_SZ ? " warn" : "trace", c.line}}),
              LinesOf("LoadLogBodiesPolicy"));
    const bool shown = LogBytes().find("314159") != std::string::npos;
    EXPECT_EQ(c.logged, shown);
    host_.reset();
  }
}

}  // namespace
