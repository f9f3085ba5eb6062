// Outside text made safe for a log line: every control byte and DEL written as \xNN, everything
// else (GBK and UTF-8 included) byte for byte, a null text still null.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log_safe_text.h"

namespace {

TEST(LogSafeText, WritesEveryControlByteAsHexAndKeepsAllOtherBytes) {
  const struct {
    const char* name;
    std::string given;
    std::string logged;
  } cases[] = {
      {"plain text", "{\"method\":\"ping\"}", "{\"method\":\"ping\"}"},
      {"empty", "", ""},
      {"CR LF and a forged line",
       "a\r\n[2026-01-01 00:00:00.000] [trace] [x.exe](1.2) [k.cpp(1)] [f]: forged",
       "a\\x0D\\x0A[2026-01-01 00:00:00.000] [trace] [x.exe](1.2) [k.cpp(1)] [f]: forged"},
      {"ESC sequence, SUB, DEL, tab", "\x1b[2J\x1a\x7f\tend", "\\x1B[2J\\x1A\\x7F\\x09end"},
      {"a lone line feed and carriage return", "\n\r", "\\x0A\\x0D"},
      {"GBK text", "\xd6\xd0\xce\xc4\xc7\xeb\xc7\xf3", "\xd6\xd0\xce\xc4\xc7\xeb\xc7\xf3"},
      {"UTF-8 text", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
      {"bytes 0x20, 0x7E, 0x80, 0xFF", "\x20\x7e\x80\xff", "\x20\x7e\x80\xff"},
      {"a backslash is printable", "C:\\x1B", "C:\\x1B"},
      {"the text ends at its first NUL", std::string("cut\0\r\n", 6), "cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CLogSafeText safe(c.given.c_str());
    ASSERT_NE(nullptr, safe.c_str());
    EXPECT_EQ(c.logged, safe.c_str());
  }
}

TEST(LogSafeText, EveryByteBelowSpaceAndDelIsEscapedAndNoOtherIs) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string logged = CLogSafeText(all.c_str()).c_str();
  std::string expected;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      expected += escape;
    } else {
      expected.push_back(static_cast<char>(byte));
    }
  }
  EXPECT_EQ(expected, logged);
  for (char c : logged) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "byte " << static_cast<int>(byte) << " left";
  }
}

TEST(LogSafeText, ANullTextStaysNullSoThatTheLineShowsNull) {
  EXPECT_EQ(nullptr, CLogSafeText(nullptr).c_str());
}

}  // namespace
