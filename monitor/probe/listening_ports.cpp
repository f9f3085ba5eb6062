// Which TCP ports a process listens on (see listening_ports.h).
#include "listening_ports.h"

// After windows.h: the TCP tables with owner process, and GetExtendedTcpTable's classes.
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace kova_probe {

namespace {

// The table may grow between the call that sizes it and the call that fills it; that many
// tries, then the family is given up.
constexpr int kReadTries = 4;

// Reads one family's table into *table; false when it cannot be read.
bool ReadTable(const ListenerTableReader& read, ULONG family, std::vector<std::uint8_t>* table) {
  DWORD size = 4096;
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    table->assign(size, 0);
    DWORD asked = size;
    const DWORD result = read(table->data(), &asked, family);
    if (result == NO_ERROR) {
      table->resize(std::min<DWORD>(asked, size));
      return true;
    }
    if (result != ERROR_INSUFFICIENT_BUFFER || asked <= size) return false;
    size = asked;
  }
  return false;
}

// The rows of one table: a 32-bit count, then the rows. Rows beyond the bytes given are not
// read.
template <typename Table, typename Row>
void CollectPorts(const std::vector<std::uint8_t>& bytes, DWORD process_id,
                  std::vector<std::uint16_t>* ports) {
  const std::size_t header = offsetof(Table, table);
  if (bytes.size() < header) return;
  DWORD count = 0;
  std::memcpy(&count, bytes.data(), sizeof count);
  const std::size_t fit = (bytes.size() - header) / sizeof(Row);
  if (count > fit) count = static_cast<DWORD>(fit);
  for (DWORD i = 0; i < count; ++i) {
    Row row;
    std::memcpy(&row, bytes.data() + header + i * sizeof(Row), sizeof row);
    if (row.dwOwningPid == 0 || row.dwOwningPid != process_id) continue;
    if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
    // The port is in network byte order in the low 16 bits.
    ports->push_back(ntohs(static_cast<u_short>(row.dwLocalPort & 0xFFFF)));
  }
}

template <typename Fn>
Fn ProcAs(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

using PfnGetExtendedTcpTable = DWORD(WINAPI*)(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder,
                                              ULONG ulAf, TCP_TABLE_CLASS TableClass,
                                              ULONG Reserved);

// The loaded library, freed with the last copy of the reader.
struct LibraryHolder {
  explicit LibraryHolder(HMODULE m) : module(m) {}
  ~LibraryHolder() {
    if (module) FreeLibrary(module);
  }
  LibraryHolder(const LibraryHolder&) = delete;
  LibraryHolder& operator=(const LibraryHolder&) = delete;
  HMODULE module;
};

}  // namespace

std::vector<std::uint16_t> ListeningPortsOf(DWORD process_id, const ListenerTableReader& read) {
  std::vector<std::uint16_t> ports;
  if (process_id == 0 || !read) return ports;
  std::vector<std::uint8_t> table;
  if (ReadTable(read, AF_INET, &table)) {
    CollectPorts<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(table, process_id, &ports);
  }
  if (ReadTable(read, AF_INET6, &table)) {
    CollectPorts<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(table, process_id, &ports);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

ListenerTableReader SystemListenerTableReader() {
  // From the system folder only: IPHLPAPI.DLL is no known DLL, so a search by name would look
  // in the program's folder and the PATH first.
  auto library = std::make_shared<LibraryHolder>(
      LoadLibraryExW(L"iphlpapi.dll", /*hFile=*/nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  const PfnGetExtendedTcpTable get =
      library->module ? ProcAs<PfnGetExtendedTcpTable>(library->module, "GetExtendedTcpTable")
                      : nullptr;
  if (!get) {
    return [](void*, DWORD*, ULONG) -> DWORD { return ERROR_PROC_NOT_FOUND; };
  }
  return [library, get](void* buffer, DWORD* size, ULONG family) -> DWORD {
    return get(buffer, size, /*bOrder=*/FALSE, family, TCP_TABLE_OWNER_PID_LISTENER,
               /*Reserved=*/0);
  };
}

}  // namespace kova_probe
