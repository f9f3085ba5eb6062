// The trace's text inside the test program: names escaped and cut at their bound, lists of
// names, the guarded read of caller memory (never touching unreadable or guard pages), and a
// line that cannot overflow its buffer.
#include "trace_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

using skf::trace::TraceLine;

std::string Text(const TraceLine& line) { return std::string(line.data(), line.size()); }

// Two pages: the first readable, the second faulting on any access. Text placed at the end of
// the first page runs into the second.
class PageEdge {
 public:
  PageEdge() {
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ != nullptr) VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
  }
  ~PageEdge() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  PageEdge(const PageEdge&) = delete;
  PageEdge& operator=(const PageEdge&) = delete;

  // `bytes` copied so that they end where the readable page ends.
  const char* AtEnd(const std::string& bytes) {
    char* at = base_ + kPage - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  const char* NoAccess() const { return base_ + kPage; }
  bool ok() const { return base_ != nullptr; }

  static constexpr size_t kPage = 4096;

 private:
  char* base_ = nullptr;
};

std::string Name(const char* name) {
  TraceLine line;
  skf::trace::AppendName(line, name);
  return Text(line);
}

TEST(ShimTraceText, NamesAreQuotedEscapedAndCutAtTheirBound) {
  PageEdge edge;
  ASSERT_TRUE(edge.ok());
  const std::string n128(128, 'N');
  const std::string n200(200, 'N');
  struct Case {
    const char* what;
    const char* name;
    std::string want;
  } cases[] = {
      {"plain", "Token A", "\"Token A\""},
      {"quote and backslash", "a\"b\\c", "\"a\\x22b\\x5Cc\""},
      {"control bytes", "\x01\t\x1F\x7F.", "\"\\x01\\x09\\x1F\\x7F.\""},
      {"bytes above 0x7F as they are", "\xD6\xD0\xCE\xC4", "\"\xD6\xD0\xCE\xC4\""},
      {"null", nullptr, "null"},
      {"unreadable", edge.NoAccess(), "<unreadable>"},
      {"exactly the bound, then the terminator", edge.AtEnd(n128 + '\0'), "\"" + n128 + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Name(c.name)) << c.what;

  // No terminator before the unreadable page: what can be read, and that it ends there.
  EXPECT_EQ("\"NNNNN\"<unreadable after 5 bytes>", Name(edge.AtEnd("NNNNN")));
  // No terminator within the bound: the bound, and the cut mark.
  EXPECT_EQ("\"" + n128 + "\"<cut at 128 bytes>", Name(edge.AtEnd(n200)));
}

// Every byte that could end the quotes, end the line or hide an escape is written as \xNN. A
// quote or backslash right after a lead byte of code page 936 (0x81 to 0xFE) is the case that a
// backslash escape got wrong: a reader there takes the lead byte and the backslash for one
// character, and meets the quote bare.
TEST(ShimTraceText, QuoteBackslashAndControlBytesAreHexEscaped) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;  // between the quotes
  } cases[] = {
      {"quote", "\"", "\\x22"},
      {"backslash", "\\", "\\x5C"},
      {"an escaped quote as written before", "\\\"", "\\x5C\\x22"},
      {"lead byte, then a quote", "\x81\"", "\x81\\x22"},
      {"lead byte, then a backslash and a quote", "\xD6\\\"", "\xD6\\x5C\\x22"},
      {"a whole GBK character keeps its bytes", "\xD6\xD0", "\xD6\xD0"},
      {"tab, line feed, carriage return", "\t\n\r", "\\x09\\x0A\\x0D"},
      {"escape and delete", "\x1B\x7F", "\\x1B\\x7F"},
      {"zero byte", std::string("a\0b", 3), "a\\0b"},
      {"plain text", "Token A-1", "Token A-1"},
  };
  for (const Case& c : cases) {
    TraceLine line;
    line.Quoted(c.bytes.data(), c.bytes.size());
    const std::string text = Text(line);
    EXPECT_EQ("\"" + c.want + "\"", text) << c.what;
    // Inside the quotes no quote at all, and a backslash only as the start of an escape.
    const std::string inner = text.substr(1, text.size() - 2);
    EXPECT_EQ(std::string::npos, inner.find('"')) << c.what;
    for (size_t at = inner.find('\\'); at != std::string::npos; at = inner.find('\\', at + 1)) {
      EXPECT_TRUE(inner.compare(at, 2, "\\x") == 0 || inner.compare(at, 2, "\\0") == 0)
          << c.what << ": " << inner;
    }
  }
}

TEST(ShimTraceText, NameListsShowTheirZeroBytesAndStopAtTheirBound) {
  PageEdge edge;
  ASSERT_TRUE(edge.ok());
  const auto list = [](const char* bytes, ULONG length) {
    TraceLine line;
    skf::trace::AppendNameList(line, bytes, length);
    return Text(line);
  };
  EXPECT_EQ("\"dev A\\0dev\\x0AB\\0\"", list("dev A\0dev\nB\0\0", 12));
  const std::string long_list(300, 'L');
  EXPECT_EQ("\"" + std::string(256, 'L') + "\"<cut at 256 bytes>", list(long_list.c_str(), 300));
  // A length beyond the readable memory stops where the memory does.
  EXPECT_EQ("\"ab\\0\"<unreadable after 3 bytes>", list(edge.AtEnd(std::string("ab\0", 3)), 40));
  EXPECT_EQ("<unreadable>", list(edge.NoAccess(), 8));
  EXPECT_EQ("\"\"", list(nullptr, 0));
}

TEST(ShimTraceText, ReadableBytesNeverTouchesWhatCannotBeRead) {
  PageEdge edge;
  ASSERT_TRUE(edge.ok());
  ULONG onStack = 7;
  EXPECT_EQ(sizeof onStack, skf::trace::ReadableBytes(&onStack, sizeof onStack));
  EXPECT_EQ(0u, skf::trace::ReadableBytes(nullptr, 4));
  EXPECT_EQ(0u, skf::trace::ReadableBytes(edge.NoAccess(), 4));
  EXPECT_EQ(10u, skf::trace::ReadableBytes(edge.AtEnd("0123456789"), 64));

  // Reserved only, and a guard page: nothing readable, and the guard is still armed after.
  void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  char* guarded =
      static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD));
  ASSERT_NE(nullptr, reserved);
  ASSERT_NE(nullptr, guarded);
  EXPECT_EQ(0u, skf::trace::ReadableBytes(reserved, 4));
  EXPECT_EQ(0u, skf::trace::ReadableBytes(guarded + 16, 4));
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(0u, VirtualQuery(guarded, &info, sizeof info));
  EXPECT_NE(0u, info.Protect & PAGE_GUARD);
  ULONG value = 0;
  EXPECT_FALSE(skf::trace::ReadULong(guarded, &value));
  EXPECT_TRUE(skf::trace::ReadULong(&onStack, &value));
  EXPECT_EQ(7u, value);
  VirtualFree(reserved, 0, MEM_RELEASE);
  VirtualFree(guarded, 0, MEM_RELEASE);
}

TEST(ShimTraceText, ALineNeverOverflowsAndSaysWhenItWasCut) {
  TraceLine line;
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 10; ++i) line.Text(chunk.c_str());
  line.End();
  const std::string text = Text(line);
  ASSERT_LE(text.size(), TraceLine::kCapacity);
  EXPECT_TRUE(line.cut());
  EXPECT_EQ(" <line cut>\r\n", text.substr(text.size() - 13));

  TraceLine whole;
  whole.Milliseconds(1523407);
  whole.Char(' ');
  whole.Hex(0x0A000024, 8);
  whole.Char(' ');
  whole.Hex(0x1000, 16);
  whole.End();
  EXPECT_EQ("1523.407 0x0A000024 0x0000000000001000\r\n", Text(whole));
}

TEST(ShimTraceText, ResultsHaveTheirNames) {
  struct Case {
    ULONG result;
    const char* name;
  } cases[] = {{0, "SAR_OK"},
               {0x0A000001, "SAR_FAIL"},
               {0x0A000003, "SAR_NOTSUPPORTYETERR"},
               {0x0A000024, "SAR_PIN_INCORRECT"},
               {0x0A000032, "SAR_REACH_MAX_CONTAINER_COUNT"},
               {0x0A000033, "?"},
               {0x80000000, "?"}};
  for (const Case& c : cases) EXPECT_STREQ(c.name, skf::trace::ResultName(c.result)) << c.result;
}

}  // namespace
