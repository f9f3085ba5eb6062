// Who is on the other end of a local TCP connection (see client_info.h).
#include "client_info.h"

#include <iphlpapi.h>
#include <winsock2.h>

namespace demo_host {

TcpOwnerTable::TcpOwnerTable() { InitializeCriticalSection(&m_lock); }

TcpOwnerTable::~TcpOwnerTable() { DeleteCriticalSection(&m_lock); }

bool TcpOwnerTable::Find(DWORD client_addr, unsigned short client_port, unsigned short server_port,
                         Answer* answer) const {
  // The first row matching on all three fields wins. Its pid is copied even when it is 0, so
  // callers tell "no owner" from "no row" by row_found.
  for (const Row& row : m_rows) {
    if (row.local_port == client_port && row.remote_port == server_port &&
        row.local_addr == client_addr) {
      answer->row_found = true;
      answer->pid = row.pid;
      return true;
    }
  }
  return false;
}

DWORD TcpOwnerTable::Read() {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the read: try a few times.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    // The first pass uses just the header size. GetExtendedTcpTable then answers
    // ERROR_INSUFFICIENT_BUFFER with the needed size in size, which the next pass allocates. After
    // four passes the last error is returned.
    buffer.resize(size ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<DWORD>(buffer.size());
    result = GetExtendedTcpTable(buffer.data(), &size, /*bOrder=*/FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_ALL, /*Reserved=*/0);
  }
  if (result != NO_ERROR) return result;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  // The old rows are cleared only after a successful read, so a failed read leaves the previous
  // copy in place.
  m_rows.clear();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& r = table->table[i];
    // The port fields carry the port in network byte order in their low 16 bits, hence the
    // truncation and ntohs; the address stays in network order to match client_addr.
    m_rows.push_back({r.dwLocalAddr, ntohs(static_cast<u_short>(r.dwLocalPort)),
                      ntohs(static_cast<u_short>(r.dwRemotePort)), r.dwOwningPid});
  }
  return NO_ERROR;
}

TcpOwnerTable::Answer TcpOwnerTable::FindClient(DWORD client_addr, unsigned short client_port,
                                                unsigned short server_port,
                                                ULONGLONG accepted_tick) {
  Answer answer;
  EnterCriticalSection(&m_lock);
  try {
    // The copy is used only when it was read at or after the accept and holds the row. For
    // example, if the connection was accepted at tick 1000, a copy from tick 995 forces a read,
    // while one from tick 1005 holding the row is used.
    if (!(m_have && m_read_tick >= accepted_tick &&
          Find(client_addr, client_port, server_port, &answer))) {
      // The tick is taken before reading, so the copy never claims to be newer than it is.
      const ULONGLONG tick = GetTickCount64();
      answer.error = Read();
      answer.fresh = true;
      if (answer.error == NO_ERROR) {
        m_have = true;
        m_read_tick = tick;
        Find(client_addr, client_port, server_port, &answer);
      }
    }
  } catch (...) {
    // resize or push_back may throw; catching here lets the lock be released below.
    answer.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  LeaveCriticalSection(&m_lock);
  return answer;
}

bool ProcessImagePath(DWORD pid, char* buffer, DWORD size, DWORD* error) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*bInheritHandle=*/FALSE, pid);
  if (!process) {
    *error = GetLastError();
    return false;
  }
  // length goes in as the buffer size in characters and comes back as the characters written.
  DWORD length = size;
  const BOOL ok = QueryFullProcessImageNameA(process, /*dwFlags=*/0, buffer, &length);
  *error = ok ? 0 : GetLastError();
  CloseHandle(process);
  return ok != FALSE;
}

}  // namespace demo_host
