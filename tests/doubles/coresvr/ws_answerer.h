// The substitute host's WebSocket side: a listener on one loopback port that answers clients as
// a host does (opening handshake, Ping -> Pong, Close -> Close), one thread per connection, and
// that can be made to hang for good (accepts nothing more, answers nothing more).
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace coresvr_double {

// Idle time after which a connection whose client sends nothing is closed, so that clients that
// say nothing cannot hold threads for ever.
constexpr DWORD kConnectionIdleMs = 5000;

// Starts listening on 127.0.0.1:port (exclusively) with an accepting thread; 0 when it listens,
// otherwise the Winsock error. Called once; Winsock must be started.
//   no_pong  handshakes are answered but Pings never are (a host without Ping support)
//   answered called (on the connection's thread) each time a handshake is answered with 101, so
//            that the double's events show every probe that reached it; may be nullptr
int StartListening(std::uint16_t port, bool no_pong, void (*answered)() = nullptr);

// Closes the listener: the accepting thread ends. Open connections end by their idle time or
// with the process.
void StopListening();

// From now on nothing is accepted (the listener stays open, so a connect still succeeds) and no
// open connection gets another byte: their threads stop where they are until the process ends.
void Hang();

}  // namespace coresvr_double
