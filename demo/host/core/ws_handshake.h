// The HTTP/1.1 side of a WebSocket connection (RFC 6455): finding the end of the request head,
// checking that it asks for a WebSocket upgrade, the accept key, and the two answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace demo_ws {

// Longest request head the server reads before it answers 400.
constexpr std::size_t kMaxRequestHead = 8192;

// Length of the request head in `received` (through its blank line), 0 while it is incomplete.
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
// A complete HTTP response with the given status line text ("400 Bad Request") and a short
// plain-text body; the connection is closed after it.
std::string PlainResponse(const std::string& status, const std::string& body);

}  // namespace demo_ws
