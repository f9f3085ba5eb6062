// Test double of IPHLPAPI.DLL (see iphlpapi_double.h). KOVA_IPHLPAPI_VARIANT names the variant;
// KOVA_IPHLPAPI_OLD and KOVA_IPHLPAPI_TABLE2 select the table entries it exports.
#include "iphlpapi_double.h"

#include <cstring>
#include <vector>

#define DOUBLE_EXPORT extern "C" __declspec(dllexport)

namespace {

CRITICAL_SECTION g_cs;
std::vector<KovaTcpRow> g_rows;
DWORD g_failResult = 0;
DWORD g_failLastError = 0;
KovaIphlpapiRecord g_record;
// Extra bytes allocated after the table, all set to kFiller.
SIZE_T g_padding = KOVA_IPHLPAPI_DOUBLE_BLOCK_PADDING;

// Fixed filler for the fields a lookup must not read (addresses, remote port, high bytes of the
// local port field, offload state), so that a reader of the wrong bytes sees a wrong value.
const unsigned char kFiller = 0xA5;

// Holds g_cs for its scope; DllMain initialises g_cs at process attach, before any export can run.
struct Lock {
  Lock() { EnterCriticalSection(&g_cs); }
  ~Lock() { LeaveCriticalSection(&g_cs); }
};

// With a failure set, only sets the last error and returns the failure code. Otherwise the block
// is a 4-byte count and then rowSize-byte rows, taken from the caller's heap: 2 rows of 24 bytes
// make 52 bytes, plus padding. Each row gets state at offset 0, the local port at 8–9 and the pid
// at 20; every other byte stays kFiller.
[[maybe_unused]] DWORD ServeTable(void** ppTable, HANDLE heap, size_t rowSize) {
  if (g_failResult != 0) {
    SetLastError(g_failLastError);
    return g_failResult;
  }
  const size_t size = 4 + rowSize * g_rows.size();
  const SIZE_T blockSize = size + g_padding;
  unsigned char* block = static_cast<unsigned char*>(HeapAlloc(heap, 0, blockSize));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memset(block, kFiller, blockSize);
  const DWORD count = static_cast<DWORD>(g_rows.size());
  std::memcpy(block, &count, 4);
  for (size_t i = 0; i < g_rows.size(); ++i) {
    unsigned char* row = block + 4 + rowSize * i;
    std::memcpy(row, &g_rows[i].state, 4);
    // High byte first: port 8080 (0x1F90) puts 0x1F at byte 8 and 0x90 at byte 9.
    row[8] = static_cast<unsigned char>(g_rows[i].localPort >> 8);
    row[9] = static_cast<unsigned char>(g_rows[i].localPort);
    std::memcpy(row + 20, &g_rows[i].owningPid, 4);
  }
  *ppTable = block;
  // Kept for KovaIphlpapiDoubleGetRecord, alongside the size including padding.
  g_record.lastBlock = block;
  g_record.lastBlockSize = blockSize;
  return 0;
}

}  // namespace

DOUBLE_EXPORT const char* WINAPI KovaIphlpapiDoubleVariant() { return KOVA_IPHLPAPI_VARIANT; }

// rows must hold count entries; a count of 0 empties the table.
DOUBLE_EXPORT void WINAPI KovaIphlpapiDoubleSetRows(const KovaTcpRow* rows, DWORD count) {
  Lock lock;
  g_rows.assign(rows, rows + count);
}

// A result of 0 turns the failure off.
DOUBLE_EXPORT void WINAPI KovaIphlpapiDoubleSetFailure(DWORD result, DWORD lastError) {
  Lock lock;
  g_failResult = result;
  g_failLastError = lastError;
}

DOUBLE_EXPORT void WINAPI KovaIphlpapiDoubleSetBlockPadding(SIZE_T bytes) {
  Lock lock;
  g_padding = bytes;
}

DOUBLE_EXPORT void WINAPI KovaIphlpapiDoubleGetRecord(KovaIphlpapiRecord* out) {
  Lock lock;
  *out = g_record;
}

#ifdef KOVA_IPHLPAPI_OLD
// Records its arguments and serves 24-byte rows.
DOUBLE_EXPORT DWORD WINAPI AllocateAndGetTcpExTableFromStack(void** ppTable, BOOL bOrder,
                                                             HANDLE hHeap, DWORD dwFlags,
                                                             DWORD dwFamily) {
  Lock lock;
  ++g_record.oldEntryCalls;
  g_record.order = bOrder;
  g_record.heap = hHeap;
  g_record.flags = dwFlags;
  g_record.family = dwFamily;
  return ServeTable(ppTable, hHeap, 24);
}
#endif

#ifdef KOVA_IPHLPAPI_TABLE2
// Serves 28-byte rows; the pid still lands at offset 20.
DOUBLE_EXPORT DWORD WINAPI InternalGetTcpTable2(void** ppTable, HANDLE hHeap, BOOL bOrder) {
  Lock lock;
  ++g_record.table2EntryCalls;
  g_record.order = bOrder;
  g_record.heap = hHeap;
  return ServeTable(ppTable, hHeap, 28);
}
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&g_cs);
    // Marks in the process environment which variant was loaded.
    SetEnvironmentVariableA(KOVA_IPHLPAPI_DOUBLE_LOADED_ENV, KOVA_IPHLPAPI_VARIANT);
  }
  return TRUE;
}
