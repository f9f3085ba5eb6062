// Who is on the other end of a local TCP connection (see client_info.h).
#include "client_info.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

namespace demo_host {

DWORD FindClientPid(DWORD client_addr, unsigned short client_port, unsigned short server_port,
                    bool* row_found, DWORD* error) {
  *error = 0;
  *row_found = false;
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the read: try a few times.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<DWORD>(buffer.size());
    result = GetExtendedTcpTable(buffer.data(), &size, /*bOrder=*/FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_ALL, /*Reserved=*/0);
  }
  if (result != NO_ERROR) {
    *error = result;
    return 0;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) == client_port &&
        ntohs(static_cast<u_short>(row.dwRemotePort)) == server_port &&
        row.dwLocalAddr == client_addr) {
      *row_found = true;
      return row.dwOwningPid;
    }
  }
  return 0;
}

bool ProcessImagePath(DWORD pid, char* buffer, DWORD size, DWORD* error) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*bInheritHandle=*/FALSE, pid);
  if (!process) {
    *error = GetLastError();
    return false;
  }
  DWORD length = size;
  const BOOL ok = QueryFullProcessImageNameA(process, /*dwFlags=*/0, buffer, &length);
  *error = ok ? 0 : GetLastError();
  CloseHandle(process);
  return ok != FALSE;
}

}  // namespace demo_host
