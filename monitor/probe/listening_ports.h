// Which TCP ports a process listens on, from the system's TCP tables with owner process (IPv4
// and IPv6), read through a seam so that tests can give the rows: Wine reports owner 0 for
// every row.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kova_probe {

// Fills `buffer` (of *size bytes) with the listeners' table of `family` (AF_INET: a
// MIB_TCPTABLE_OWNER_PID, AF_INET6: a MIB_TCP6TABLE_OWNER_PID), as GetExtendedTcpTable with
// TCP_TABLE_OWNER_PID_LISTENER does: NO_ERROR, or ERROR_INSUFFICIENT_BUFFER with *size set to
// the size needed, or another error.
using ListenerTableReader = std::function<DWORD(void* buffer, DWORD* size, ULONG family)>;

// The ports on which `process_id` listens, ascending, each once. A row whose owner is 0 (not
// known) is never listed, nor is anything for process 0; a family whose table cannot be read
// adds nothing.
std::vector<std::uint16_t> ListeningPortsOf(DWORD process_id, const ListenerTableReader& read);

// The reader over GetExtendedTcpTable of IPHLPAPI.DLL loaded from the system folder; one that
// fails every read when the library or the entry cannot be had. Keeps the library loaded for
// as long as the reader lives.
ListenerTableReader SystemListenerTableReader();

}  // namespace kova_probe
