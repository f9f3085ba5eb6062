// The HTTP/1.1 side of a WebSocket connection (RFC 6455), for both ends. The server's: finding
// the end of the request head, checking that it asks for a WebSocket upgrade, the accept key,
// and the two answers. The client's: the opening request and the check of the server's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova_ws {

// Longest request head the server reads before it answers 400.
constexpr std::size_t kMaxRequestHead = 8192;

// Longest response head a client reads before it gives up on the server.
constexpr std::size_t kMaxResponseHead = 8192;

// Length of the head in `received` (through its blank line), 0 while it is incomplete.
std::size_t FindHeadEnd(const std::string& received);

struct UpgradeRequest {
  bool ok = false;
  std::string path;  // request target, e.g. "/"
  std::string key;   // Sec-WebSocket-Key as sent
  std::string why;   // when !ok: what is missing or wrong
};

// Checks a request head: "GET <target> HTTP/1.1", Upgrade: websocket, Connection: Upgrade,
// Sec-WebSocket-Version: 13 and a Sec-WebSocket-Key of 16 bytes in base64. Header names and
// the tokens are matched without regard to case.
UpgradeRequest ParseUpgradeRequest(const std::string& head);

// base64 of the SHA-1 of key followed by the protocol's GUID (SHA-1 from the system's
// cryptography API); empty when the system cannot hash.
std::string AcceptKey(const std::string& key);

std::string Base64(const std::uint8_t* data, std::size_t length);

// "101 Switching Protocols" with the accept key.
std::string UpgradeResponse(const std::string& accept);
// --- The client's side

// The value of Sec-WebSocket-Key for 16 bytes the caller took from a strong random source.
std::string ClientKey(const std::uint8_t (&nonce)[16]);

// The opening request: "GET <path> HTTP/1.1" to `host` (e.g. "127.0.0.1:18765") with Upgrade,
// Connection, the key and version 13.
std::string OpeningRequest(const std::string& host, const std::string& path,
                           const std::string& key);

struct UpgradeAnswer {
  bool ok = false;
  std::string why;  // when !ok: a fixed English text (nothing of the server's bytes)
};

// Checks the head of the server's answer to a request that sent `key`: status 101, Upgrade:
// websocket, Connection: Upgrade, and exactly one Sec-WebSocket-Accept, which must be
// AcceptKey(key). An extension or subprotocol the request did not ask for is refused too.
UpgradeAnswer CheckUpgradeAnswer(const std::string& head, const std::string& key);

// A complete HTTP response with the given status line text ("400 Bad Request") and a short
// plain-text body; the connection is closed after it.
std::string PlainResponse(const std::string& status, const std::string& body);

}  // namespace kova_ws
