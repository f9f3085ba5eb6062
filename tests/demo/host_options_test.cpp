// The stand-in host's arguments: defaults, each argument, start arguments applied over the
// command line, and every kind of bad argument refused with a message.
#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Parse(const std::vector<const char*>& args, demo_host::HostOptions* options,
           std::string* error) {
  return demo_host::ParseHostArguments(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(HostOptions, DefaultsAndEveryArgument) {
  demo_host::HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error));
  EXPECT_FALSE(o.console);
  EXPECT_EQ(o.port, 18765u);
  EXPECT_EQ(o.timer_ms, 3000u);
  EXPECT_EQ(o.max_message, 1048576u);
  EXPECT_TRUE(o.plugin.empty());
  EXPECT_TRUE(o.log.empty());
  EXPECT_TRUE(o.hang_file.empty());

  ASSERT_TRUE(
      Parse({"--console", "--port", "65535", "--timer-ms", "0", "--plugin", "C:\\a b\\p.dll",
             "--log", "C:\\l.log", "--max-message", "1", "--hang-file", "C:\\h d\\hang"},
            &o, &error))
      << error;
  EXPECT_TRUE(o.console);
  EXPECT_EQ(o.port, 65535u);
  EXPECT_EQ(o.timer_ms, 0u);
  EXPECT_EQ(o.plugin, "C:\\a b\\p.dll");
  EXPECT_EQ(o.log, "C:\\l.log");
  EXPECT_EQ(o.max_message, 1u);
  EXPECT_EQ(o.hang_file, "C:\\h d\\hang");
}

// The service's start arguments are applied after the registered command line: the later
// value wins, the rest stays.
TEST(HostOptions, StartArgumentsOverrideTheCommandLine) {
  demo_host::HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--port", "18000", "--timer-ms", "500"}, &o, &error));
  ASSERT_TRUE(Parse({"--port", "18001"}, &o, &error));
  EXPECT_EQ(o.port, 18001u);
  EXPECT_EQ(o.timer_ms, 500u);
}

TEST(HostOptions, BadArgumentsAreRefused) {
  struct Row {
    std::vector<const char*> args;
    const char* error_contains;
  };
  const std::vector<Row> rows = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"18765"}, "unknown argument"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "0"}, "--port wants"},
      {{"--port", "65536"}, "--port wants"},
      {{"--port", "12a"}, "--port wants"},
      {{"--port", "-1"}, "--port wants"},
      {{"--port", ""}, "--port wants"},
      {{"--port", "99999999999999999999999"}, "--port wants"},
      {{"--timer-ms", "86400001"}, "--timer-ms wants"},
      {{"--max-message", "0"}, "--max-message wants"},
      {{"--max-message", "268435457"}, "--max-message wants"},
      {{"--plugin", ""}, "--plugin needs a non-empty path"},
      {{"--log"}, "--log needs a value"},
      {{"--hang-file"}, "--hang-file needs a value"},
      {{"--hang-file", ""}, "--hang-file needs a non-empty path"},
  };
  for (const Row& row : rows) {
    demo_host::HostOptions o;
    std::string error;
    EXPECT_FALSE(Parse(row.args, &o, &error)) << row.error_contains;
    EXPECT_NE(error.find(row.error_contains), std::string::npos)
        << "expected '" << row.error_contains << "' in '" << error << "'";
  }
}

}  // namespace
