// Which ports the probe finds for a process, through the seam over the system's TCP tables:
// tables of rows written as the system writes them (ports in network byte order), the owner
// filter, both families merged, and the buffer that has to grow.
#include "listening_ports.h"

#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

namespace {

struct Row {
  DWORD pid;
  std::uint16_t port;
  DWORD state = MIB_TCP_STATE_LISTEN;
};

// A table of `rows` as GetExtendedTcpTable lays it out for the family.
template <typename Table, typename TableRow>
std::vector<std::uint8_t> Layout(const std::vector<Row>& rows) {
  const std::size_t header = offsetof(Table, table);
  std::vector<std::uint8_t> bytes(header + rows.size() * sizeof(TableRow), 0);
  const DWORD count = static_cast<DWORD>(rows.size());
  std::memcpy(bytes.data(), &count, sizeof count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TableRow r = {};
    r.dwState = rows[i].state;
    r.dwLocalPort = htons(rows[i].port);
    r.dwOwningPid = rows[i].pid;
    std::memcpy(bytes.data() + header + i * sizeof(TableRow), &r, sizeof r);
  }
  return bytes;
}

// A reader over two fixed tables, answering as the system does: ERROR_INSUFFICIENT_BUFFER with
// the size needed while the buffer is too small. After each of the first `grow_times` too-small
// answers the table grows by `grow` bytes (it grew between the call that sized it and the one
// that was to fill it).
struct FakeTables {
  std::vector<Row> v4, v6;
  DWORD v4_error = NO_ERROR, v6_error = NO_ERROR;
  DWORD grow = 0;
  int grow_times = 0;
  DWORD extra = 0;
  int calls = 0;

  kova_probe::ListenerTableReader Reader() {
    return [this](void* buffer, DWORD* size, ULONG family) -> DWORD {
      ++calls;
      if (family == AF_INET && v4_error != NO_ERROR) return v4_error;
      if (family == AF_INET6 && v6_error != NO_ERROR) return v6_error;
      const std::vector<std::uint8_t> table =
          family == AF_INET ? Layout<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(v4)
                            : Layout<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(v6);
      const DWORD need = static_cast<DWORD>(table.size()) + extra;
      if (*size < need) {
        *size = need;
        if (grow_times > 0) {
          --grow_times;
          extra += grow;
        }
        return ERROR_INSUFFICIENT_BUFFER;
      }
      std::memcpy(buffer, table.data(), table.size());
      *size = static_cast<DWORD>(table.size());
      return NO_ERROR;
    };
  }
};

TEST(ListeningPorts, RowsOfOneProcessAscendingEachOnce) {
  struct Case {
    const char* name;
    std::vector<Row> v4, v6;
    DWORD pid;
    std::vector<std::uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {"one port", {{4711, 18765}}, {}, 4711, {18765}},
      {"other processes' rows are left out",
       {{100, 80}, {4711, 18765}, {200, 443}},
       {{300, 8080}},
       4711,
       {18765}},
      {"owner 0 (as Wine reports every row) is never listed",
       {{0, 18765}, {0, 1}},
       {{0, 18765}},
       4711,
       {}},
      {"asking for process 0 finds nothing", {{0, 18765}, {4711, 80}}, {{0, 443}}, 0, {}},
      {"both families merged, ascending, each once",
       {{4711, 18766}, {4711, 18765}, {4711, 18766}},
       {{4711, 18765}, {4711, 9000}},
       4711,
       {9000, 18765, 18766}},
      {"the IPv6 table alone", {}, {{4711, 443}}, 4711, {443}},
      {"ports above 32767 and the byte order",
       {{4711, 0xFF01}, {4711, 0x01FF}},
       {},
       4711,
       {0x01FF, 0xFF01}},
      {"a row not in the listen state", {{4711, 18765, MIB_TCP_STATE_ESTAB}}, {}, 4711, {}},
      {"no rows", {}, {}, 4711, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTables tables;
    tables.v4 = c.v4;
    tables.v6 = c.v6;
    EXPECT_EQ(kova_probe::ListeningPortsOf(c.pid, tables.Reader()), c.expected);
  }
}

// A table larger than the first buffer (here 300 rows) is read whole after the buffer grows,
// also when it grew again between the call that sized it and the one that filled it.
TEST(ListeningPorts, TheBufferGrowsToTheTable) {
  for (DWORD grow : {DWORD{0}, DWORD{64}}) {
    SCOPED_TRACE(grow);
    FakeTables tables;
    tables.grow = grow;
    tables.grow_times = 2;
    for (std::uint16_t i = 0; i < 300; ++i) tables.v4.push_back({i == 299 ? 4711u : 100u, 20000});
    tables.v6.push_back({4711, 30000});
    EXPECT_EQ(kova_probe::ListeningPortsOf(4711, tables.Reader()),
              (std::vector<std::uint16_t>{20000, 30000}));
  }
}

// A table that keeps growing faster than the reads is given up after a few tries, a family
// that fails adds nothing, and neither hides the other family.
TEST(ListeningPorts, AFamilyThatCannotBeReadAddsNothing) {
  FakeTables growing;
  growing.grow = 1 << 20;
  growing.grow_times = 1000;
  growing.extra = 8192;  // larger than the first buffer
  growing.v4 = {{4711, 80}};
  growing.v6 = {{4711, 443}};
  EXPECT_EQ(kova_probe::ListeningPortsOf(4711, growing.Reader()), std::vector<std::uint16_t>{});
  EXPECT_LE(growing.calls, 10);

  FakeTables v4_fails;
  v4_fails.v4_error = ERROR_NOT_SUPPORTED;
  v4_fails.v4 = {{4711, 80}};
  v4_fails.v6 = {{4711, 443}};
  EXPECT_EQ(kova_probe::ListeningPortsOf(4711, v4_fails.Reader()), std::vector<std::uint16_t>{443});

  FakeTables v6_fails;
  v6_fails.v6_error = ERROR_INVALID_PARAMETER;
  v6_fails.v4 = {{4711, 80}};
  EXPECT_EQ(kova_probe::ListeningPortsOf(4711, v6_fails.Reader()), std::vector<std::uint16_t>{80});

  EXPECT_TRUE(kova_probe::ListeningPortsOf(4711, nullptr).empty());
}

// A table whose count claims more rows than its bytes hold is read only as far as it goes.
TEST(ListeningPorts, ACountBeyondTheBytesIsNotFollowed) {
  const kova_probe::ListenerTableReader lying = [](void* buffer, DWORD* size, ULONG family) {
    if (family != AF_INET) return static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    std::vector<std::uint8_t> table =
        Layout<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>({{4711, 80}});
    const DWORD claim = 1000000;
    std::memcpy(table.data(), &claim, sizeof claim);
    std::memcpy(buffer, table.data(), table.size());
    *size = static_cast<DWORD>(table.size());
    return static_cast<DWORD>(NO_ERROR);
  };
  EXPECT_EQ(kova_probe::ListeningPortsOf(4711, lying), std::vector<std::uint16_t>{80});
}

}  // namespace
