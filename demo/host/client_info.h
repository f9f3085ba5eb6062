// Who is on the other end of a local TCP connection: the owner of the client's socket in the
// system's TCP table, and that process's image path.
#pragma once

#include <windows.h>

namespace demo_host {

// Process id that owns the client's socket of a connection to this server: the table row whose
// local port is client_port and whose remote port is server_port (ports in host byte order,
// both ends on client_addr, in network byte order). 0 when no row matches or the system does not
// say who owns it; *row_found tells the two apart. *error is the system error when the table
// could not be read (else 0).
DWORD FindClientPid(DWORD client_addr, unsigned short client_port, unsigned short server_port,
                    bool* row_found, DWORD* error);

// Full image path of a process (drive-letter form) into buffer; false with *error when the
// process cannot be opened or queried.
bool ProcessImagePath(DWORD pid, char* buffer, DWORD size, DWORD* error);

}  // namespace demo_host
