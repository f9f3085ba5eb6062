// Outside text made safe for a log line: every control byte and DEL, and the UTF-8 forms of the C1
// controls, the line and paragraph separators and the bidirectional controls written as \xNN,
// everything else (GBK and other UTF-8 included) byte for byte, a null text still null; a text
// whose escaped form passes 64 KiB cut there, with its length and MD5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "log_safe_text.h"
#include "system_md5.h"

namespace {

// Each case is fed in as a C string, so the embedded NUL in the last case ends the text there, and
// the CR LF after it never reaches the escaper.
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
    // Any non-null input, including the empty text, must give a non-null result; only a null input
    // may stay null.
    ASSERT_NE(nullptr, safe.c_str());
    EXPECT_EQ(c.logged, safe.c_str());
  }
}

// The loop starts at 1 because a 0 byte would end the C string before the rest could be checked.
TEST(LogSafeText, EveryByteBelowSpaceAndDelIsEscapedAndNoOtherIs) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string logged = CLogSafeText(all.c_str()).c_str();
  std::string expected;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte < 0x20 || byte == 0x7f) {
      // Five chars hold the four of an escape such as \x1F plus its terminating NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      expected += escape;
    } else {
      expected.push_back(static_cast<char>(byte));
    }
  }
  EXPECT_EQ(expected, logged);
  // This second pass catches any raw control byte left in the output even if the expected string
  // were built wrongly.
  for (char c : logged) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "byte " << static_cast<int>(byte) << " left";
  }
}

// Only the exact C2 80–9F, E2 80 A8–AE and E2 81 A6–A9 sequences are escaped. Bytes one step
// outside them, sequences cut off by the end of the text, and a lead byte followed by a
// non-continuation byte stay raw. In that last case, C2 0A becomes C2 then \x0A.
TEST(LogSafeText, WritesUnicodeSeparatorsBidiAndC1ControlsAsHexAndKeepsTheirNeighbours) {
  const struct {
    const char* name;
    std::string given;
    std::string logged;
  } cases[] = {
      {"U+2028 line separator", "a\xe2\x80\xa8z", "a\\xE2\\x80\\xA8z"},
      {"U+2029 paragraph separator", "\xe2\x80\xa9", "\\xE2\\x80\\xA9"},
      {"U+202A left-to-right embedding", "\xe2\x80\xaa", "\\xE2\\x80\\xAA"},
      {"U+202B right-to-left embedding", "\xe2\x80\xab", "\\xE2\\x80\\xAB"},
      {"U+202C pop directional formatting", "\xe2\x80\xac", "\\xE2\\x80\\xAC"},
      {"U+202D left-to-right override", "\xe2\x80\xad", "\\xE2\\x80\\xAD"},
      {"U+202E right-to-left override",
       "gpj.\xe2\x80\xae"
       "exe",
       "gpj.\\xE2\\x80\\xAEexe"},
      {"U+2066 left-to-right isolate", "\xe2\x81\xa6", "\\xE2\\x81\\xA6"},
      {"U+2067 right-to-left isolate", "\xe2\x81\xa7", "\\xE2\\x81\\xA7"},
      {"U+2068 first strong isolate", "\xe2\x81\xa8", "\\xE2\\x81\\xA8"},
      {"U+2069 pop directional isolate", "\xe2\x81\xa9", "\\xE2\\x81\\xA9"},
      {"U+0080 first C1 control", "\xc2\x80", "\\xC2\\x80"},
      {"U+0085 next line", "a\xc2\x85[forged]", "a\\xC2\\x85[forged]"},
      {"U+009B control sequence introducer",
       "\xc2\x9b"
       "2J",
       "\\xC2\\x9B"
       "2J"},
      {"U+009F last C1 control", "\xc2\x9f", "\\xC2\\x9F"},
      {"two in a row", "\xe2\x80\xae\xc2\x85", "\\xE2\\x80\\xAE\\xC2\\x85"},
      // Neighbours of the escaped ranges stay as they are.
      {"U+2027 hyphenation point", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+202F narrow no-break space", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"U+2065", "\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"U+206A", "\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"U+00A0 no-break space", "\xc2\xa0", "\xc2\xa0"},
      {"U+00C0 (C3 80)", "\xc3\x80", "\xc3\x80"},
      {"U+2000 en quad (E2 80 80)", "\xe2\x80\x80", "\xe2\x80\x80"},
      // Sequences cut short by the end of the text, and GBK pairs with the same bytes.
      {"lone C2 at the end", "x\xc2", "x\xc2"},
      {"E2 80 at the end", "x\xe2\x80", "x\xe2\x80"},
      {"GBK pair C2 A8", "\xc2\xa8\xe2\xa1", "\xc2\xa8\xe2\xa1"},
      {"C2 then a control byte", "\xc2\x0a", "\xc2\\x0A"},
  };
  // The temporary CLogSafeText lives until the end of the full expression, so its c_str is still
  // valid while EXPECT_EQ compares it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.logged, CLogSafeText(c.given.c_str()).c_str());
  }
}

// The limit counts escaped characters, and an escape is never split. For example, 16384 bytes of
// 0x01 escape to 16384 × 4 = 65536 characters and fit exactly. With "ab" in front, 2 + 16383 × 4 =
// 65534, and one more escape would reach 65538, so it is dropped whole. With "a" and 5461 line
// separators, the output is 1 + 5461 × 12 = 65533, and the next separator would reach 65545. With
// "ECHO", 4 + 16383 × 4 = 65536.
TEST(LogSafeText, CutsTheEscapedTextAt64KiBBetweenEscapesAndAddsLengthAndDigest) {
  const std::string ls = "\xe2\x80\xa8";  // escaped as 12 characters
  const struct {
    const char* name;
    std::string given;
    std::string shown;  // the escaped beginning; empty marker expected when equal to all
    bool cut;
  } cases[] = {
      {"64 KiB of plain text fits", std::string(65536, 'a'), std::string(65536, 'a'), false},
      {"one byte more is cut", std::string(65537, 'a'), std::string(65536, 'a'), true},
      {"16384 control bytes fill 64 KiB", std::string(16384, '\x01'), Repeat("\\x01", 16384),
       false},
      {"16385 control bytes are cut", std::string(16385, '\x01'), Repeat("\\x01", 16384), true},
      {"an escape that would pass the limit is left out whole", "ab" + std::string(16384, '\x1f'),
       "ab" + Repeat("\\x1F", 16383), true},
      {"a separator is never split", "a" + Repeat(ls, 5462), "a" + Repeat("\\xE2\\x80\\xA8", 5461),
       true},
      {"800,000 control bytes after ECHO", "ECHO" + std::string(800000, '\x01'),
       "ECHO" + Repeat("\\x01", 16383), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = CLogSafeText(c.given.c_str()).c_str();
    // The marker is built from the whole given text, not from the shown part, and is appended only
    // when the text was cut.
    const std::string expected = c.cut ? c.shown + CutMarker(c.given) : c.shown;
    EXPECT_TRUE(expected == logged)
        << "got " << logged.size() << " bytes, ending "
        << logged.substr(logged.size() - std::min<std::size_t>(logged.size(), 80));
    // This bounds the output at the escaped limit plus room for the marker, however long the input
    // is. For example, the 800,000-byte case must still stay within that bound.
    EXPECT_LE(logged.size(), kLogTextMaxEscaped + 80);
  }
}

// The 70000 'n' bytes pass the 65536 limit, so the text is cut. The marker is built from `before`
// alone because the C string ends at the NUL, and "after" is never seen.
TEST(LogSafeText, LengthAndDigestOfACutTextCoverTheBytesBeforeItsFirstNul) {
  const std::string before(70000, 'n');
  const std::string given = before + std::string("\0after", 6);
  EXPECT_EQ(std::string(65536, 'n') + CutMarker(before), CLogSafeText(given.c_str()).c_str());
}

// A null stays null instead of becoming an empty string, so a caller can still tell the two apart.
TEST(LogSafeText, ANullTextStaysNullSoThatTheLineShowsNull) {
  EXPECT_EQ(nullptr, CLogSafeText(nullptr).c_str());
}

}  // namespace
