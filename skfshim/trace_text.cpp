// Line buffer, formatting, guarded reads and result names of the call trace.
#include "trace_text.h"

#include <cstdint>
#include <cstring>

namespace skf {
namespace trace {

namespace {

constexpr char kCutMark[] = " <line cut>";
// Room kept free for the cut mark and CR LF.
constexpr std::size_t kReserve = sizeof kCutMark + 2;

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Result names of the interface, from 0x0A000001 on.
constexpr const char* kResultNames[] = {
    "SAR_FAIL",
    "SAR_UNKNOWNERR",
    "SAR_NOTSUPPORTYETERR",
    "SAR_FILEERR",
    "SAR_INVALIDHANDLEERR",
    "SAR_INVALIDPARAMERR",
    "SAR_READFILEERR",
    "SAR_WRITEFILEERR",
    "SAR_NAMELENERR",
    "SAR_KEYUSAGEERR",
    "SAR_MODULUSLENERR",
    "SAR_NOTINITIALIZEERR",
    "SAR_OBJERR",
    "SAR_MEMORYERR",
    "SAR_TIMEOUTERR",
    "SAR_INDATALENERR",
    "SAR_INDATAERR",
    "SAR_GENRANDERR",
    "SAR_HASHOBJERR",
    "SAR_HASHERR",
    "SAR_GENRSAKEYERR",
    "SAR_RSAMODULUSLENERR",
    "SAR_CSPIMPRTPUBKEYERR",
    "SAR_RSAENCERR",
    "SAR_RSADECERR",
    "SAR_HASHNOTEQUALERR",
    "SAR_KEYNOTFOUNTERR",
    "SAR_CERTNOTFOUNTERR",
    "SAR_NOTEXPORTERR",
    "SAR_DECRYPTPADERR",
    "SAR_MACLENERR",
    "SAR_BUFFER_TOO_SMALL",
    "SAR_KEYINFOTYPEERR",
    "SAR_NOT_EVENTERR",
    "SAR_DEVICE_REMOVED",
    "SAR_PIN_INCORRECT",
    "SAR_PIN_LOCKED",
    "SAR_PIN_INVALID",
    "SAR_PIN_LEN_RANGE",
    "SAR_USER_ALREADY_LOGGED_IN",
    "SAR_USER_PIN_NOT_INITIALIZED",
    "SAR_USER_TYPE_INVALID",
    "SAR_APPLICATION_NAME_INVALID",
    "SAR_APPLICATION_EXISTS",
    "SAR_USER_NOT_LOGGED_IN",
    "SAR_APPLICATION_NOT_EXISTS",
    "SAR_FILE_ALREADY_EXIST",
    "SAR_NO_ROOM",
    "SAR_FILE_NOT_EXIST",
    "SAR_REACH_MAX_CONTAINER_COUNT",
};
static_assert(sizeof kResultNames / sizeof kResultNames[0] == 0x32, "0x0A000001 to 0x0A000032");

}  // namespace

void TraceLine::Text(const char* text, std::size_t length) noexcept {
  const std::size_t room = kCapacity - kReserve - m_size;
  if (length > room) {
    length = room;
    m_cut = true;
  }
  std::memcpy(m_text + m_size, text, length);
  m_size += length;
}

void TraceLine::Text(const char* text) noexcept { Text(text, std::strlen(text)); }

void TraceLine::Char(char c) noexcept { Text(&c, 1); }

void TraceLine::Decimal(ULONG64 value) noexcept {
  char digits[20];
  int n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Text(digits + sizeof digits - n, n);
}

void TraceLine::Hex(ULONG64 value, int digits) noexcept {
  char text[18] = {'0', 'x'};
  int n = 16;
  while (n > digits && ((value >> ((n - 1) * 4)) & 0xF) == 0) --n;
  for (int i = 0; i < n; ++i) {
    text[2 + i] = "0123456789ABCDEF"[(value >> ((n - 1 - i) * 4)) & 0xF];
  }
  Text(text, 2 + n);
}

void TraceLine::Milliseconds(ULONG64 microseconds) noexcept {
  Decimal(microseconds / 1000);
  const ULONG fraction = static_cast<ULONG>(microseconds % 1000);
  const char text[4] = {'.', static_cast<char>('0' + fraction / 100),
                        static_cast<char>('0' + fraction / 10 % 10),
                        static_cast<char>('0' + fraction % 10)};
  Text(text, sizeof text);
}

void TraceLine::Quoted(const char* bytes, std::size_t length) noexcept {
  Char('"');
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) {
      Text("\\0", 2);
    } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      // Quote and backslash as \xNN too: in a double-byte code page (936) a backslash can be
      // the trail byte of a character, so a reader could take `\"` for that character and a
      // bare quote.
      const char escaped[4] = {'\\', 'x', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 0xF]};
      Text(escaped, 4);
    } else {
      Char(static_cast<char>(c));
    }
  }
  Char('"');
}

void TraceLine::End() noexcept {
  // kReserve keeps room for both, whatever was appended before.
  if (m_cut) {
    std::memcpy(m_text + m_size, kCutMark, sizeof kCutMark - 1);
    m_size += sizeof kCutMark - 1;
  }
  m_text[m_size++] = '\r';
  m_text[m_size++] = '\n';
}

std::size_t ReadableBytes(const void* p, std::size_t want) noexcept {
  if (p == nullptr || want == 0) return 0;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  if (want > UINTPTR_MAX - start) want = UINTPTR_MAX - start;
  // The calling thread's stack from this frame up is committed: most out-values live there,
  // and are judged without asking the system.
  // (NT_TIB::StackBase of the thread's own block, at gs:8 on x64.)
  std::uintptr_t stackBase;
  __asm__("movq %%gs:8, %0" : "=r"(stackBase));
  const char here = 0;
  const std::uintptr_t frame = reinterpret_cast<std::uintptr_t>(&here);
  if (start >= frame && start + want <= stackBase) {
    return want;
  }
  std::size_t got = 0;
  std::uintptr_t at = start;
  while (got < want) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) break;
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
        (region.Protect & kReadable) == 0) {
      break;
    }
    const std::uintptr_t end =
        reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    const std::size_t take = end - at < want - got ? end - at : want - got;
    got += take;
    at += take;
  }
  return got;
}

bool ReadULong(const void* p, ULONG* value) noexcept {
  if (ReadableBytes(p, sizeof(ULONG)) != sizeof(ULONG)) return false;
  std::memcpy(value, p, sizeof(ULONG));
  return true;
}

void AppendName(TraceLine& line, const char* name) noexcept {
  if (name == nullptr) {
    line.Text("null");
    return;
  }
  // One byte more than shown: a terminator right after the bound still makes a whole name.
  const std::size_t readable = ReadableBytes(name, kNameBound + 1);
  const void* end = std::memchr(name, '\0', readable);
  if (end != nullptr) {
    line.Quoted(name, static_cast<const char*>(end) - name);
  } else if (readable == 0) {
    line.Text("<unreadable>");
  } else {
    const std::size_t shown = readable < kNameBound ? readable : kNameBound;
    line.Quoted(name, shown);
    line.Text(readable > kNameBound ? "<cut at " : "<unreadable after ");
    line.Decimal(shown);
    line.Text(" bytes>");
  }
}

void AppendNameList(TraceLine& line, const char* list, ULONG length) noexcept {
  const std::size_t want = length < kListBound ? length : kListBound;
  const std::size_t readable = ReadableBytes(list, want);
  if (readable == 0 && want != 0) {
    line.Text("<unreadable>");
    return;
  }
  line.Quoted(list, readable);
  if (readable < length) {
    line.Text(readable < want ? "<unreadable after " : "<cut at ");
    line.Decimal(readable);
    line.Text(" bytes>");
  }
}

const char* ResultName(ULONG result) noexcept {
  if (result == 0) return "SAR_OK";
  if (result >= 0x0A000001 && result <= 0x0A000032) return kResultNames[result - 0x0A000001];
  return "?";
}

}  // namespace trace
}  // namespace skf
