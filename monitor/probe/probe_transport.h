// The probe's seam over sockets: a loopback connection whose connect, sends and receives are all
// bounded by one deadline (the whole probe's budget) and end at once when a stop event is set.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kova_probe {

// How one step of a connection ended.
enum class IoStatus {
  kOk,
  kRefused,   // nothing listens on the port
  kClosed,    // the peer closed the connection in order
  kReset,     // the peer reset the connection
  kTimedOut,  // the probe's budget ran out
  kStopped,   // the stop event was set
  kError,     // any other failure (error holds the Winsock error)
};

struct IoResult {
  IoStatus status = IoStatus::kError;
  int error = 0;  // the Winsock error where there is one
};

// One connection. Every call is bounded by what is left of the budget given to Connect.
class ProbeConnection {
 public:
  virtual ~ProbeConnection() = default;
  // Sends all of `bytes`.
  virtual IoResult Send(const std::string& bytes) = 0;
  // Waits for bytes and appends those that arrived (at least one on kOk) to *received.
  virtual IoResult Receive(std::string* received) = 0;
};

class ProbeTransport {
 public:
  virtual ~ProbeTransport() = default;
  // Connects to `port` on the loopback address within `timeout_ms`, which from then on bounds
  // every call of the connection; `stop` (a manual-reset event, or nullptr) ends any of them at
  // once. On kOk *connection is set.
  virtual IoResult Connect(std::uint16_t port, DWORD timeout_ms, HANDLE stop,
                           std::unique_ptr<ProbeConnection>* connection) = 0;
};

// Winsock: 127.0.0.1, and ::1 when nothing listens on 127.0.0.1 (a host that listens on the
// IPv6 loopback address only). The caller has started Winsock.
std::unique_ptr<ProbeTransport> MakeWinsockTransport();

}  // namespace kova_probe
