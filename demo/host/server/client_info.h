// Who is on the other end of a local TCP connection: the owner of the client's socket in the
// system's TCP table, and that process's image path.
#pragma once

#include <windows.h>

#include <vector>

namespace demo_host {

// The system's TCP table (IPv4, with owners), read on demand and shared by all connections.
// Reading it with its owners is slow under Wine (tens of milliseconds with a few sockets, and it
// grows with their number: 64 connections arriving together, each reading its own copy, took
// over a minute), so a lookup uses the last copy when that was read after its connection was
// accepted (the connection's row was then in the table), and reads a fresh one otherwise.
// Connections arriving together thus share one read.
class TcpOwnerTable {
 public:
  TcpOwnerTable();
  ~TcpOwnerTable();
  TcpOwnerTable(const TcpOwnerTable&) = delete;
  TcpOwnerTable& operator=(const TcpOwnerTable&) = delete;

  struct Answer {
    bool row_found = false;  // a row for the client's socket is in the table
    DWORD pid = 0;           // its owner; 0 when the table names none
    DWORD error = 0;         // the system error when the table could not be read
    bool fresh = false;      // the table was read for this lookup
  };

  // The row whose local port is client_port and whose remote port is server_port (ports in host
  // byte order; the row's local address is client_addr, in network byte order): the client's own
  // socket. accepted_tick is GetTickCount64() when the connection was accepted.
  Answer FindClient(DWORD client_addr, unsigned short client_port, unsigned short server_port,
                    ULONGLONG accepted_tick);

 private:
  struct Row {
    DWORD local_addr;
    unsigned short local_port;
    unsigned short remote_port;
    DWORD pid;
  };
  bool Find(DWORD client_addr, unsigned short client_port, unsigned short server_port,
            Answer* answer) const;
  DWORD Read();

  CRITICAL_SECTION m_lock;
  std::vector<Row> m_rows;
  ULONGLONG m_read_tick = 0;
  bool m_have = false;
};

// Full image path of a process (drive-letter form) into buffer; false with *error when the
// process cannot be opened or queried.
bool ProcessImagePath(DWORD pid, char* buffer, DWORD size, DWORD* error);

}  // namespace demo_host
