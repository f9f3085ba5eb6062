// The WebSocket opening handshake, both sides (see ws_handshake.h).
#include "ws_handshake.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cctype>
#include <vector>

namespace kova_ws {

namespace {

const char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Works on a copy. The cast to unsigned char keeps std::tolower defined for bytes above 127, which
// pass through unchanged in the default C locale.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips only spaces and tabs. An all-blank string gives "" because b stops at e and the second
// loop never runs.
std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// True when the comma-separated list holds `token` (compared in lower case).
bool HasToken(const std::string& list, const std::string& token) {
  std::size_t start = 0;
  // The loop runs while start <= size so that the piece after the last comma is also tested. For
  // example, "keep-alive, Upgrade" splits at index 10, and " Upgrade" trims and lowers to
  // "upgrade". Only the list side is lowered, so `token` must already be lower case.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (Lower(Trim(list.substr(start, comma - start))) == token) return true;
    start = comma + 1;
  }
  return false;
}

bool IsBase64Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

// A 16-byte value in base64 is 22 characters and "==".
bool IsNonce(const std::string& key) {
  // 16 bytes are five whole 3-byte groups (20 characters) plus one byte left over (2 characters
  // and "=="), which makes 24. Only the length, the padding and the alphabet are checked.
  if (key.size() != 24 || key[22] != '=' || key[23] != '=') return false;
  for (std::size_t i = 0; i < 22; ++i) {
    if (!IsBase64Char(key[i])) return false;
  }
  return true;
}

// Owners of the two BCrypt handles.
class CAlgorithm {
 public:
  explicit CAlgorithm(LPCWSTR id) {
    // On failure the handle is set back to null, so the destructor closes nothing and get()
    // reports the failure to AcceptKey.
    if (BCryptOpenAlgorithmProvider(&m_handle, id, /*pszImplementation=*/nullptr, 0) != 0) {
      m_handle = nullptr;
    }
  }
  ~CAlgorithm() {
    if (m_handle) BCryptCloseAlgorithmProvider(m_handle, 0);
  }
  // Copying is deleted so that each provider handle is closed exactly once.
  CAlgorithm(const CAlgorithm&) = delete;
  CAlgorithm& operator=(const CAlgorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return m_handle; }

 private:
  BCRYPT_ALG_HANDLE m_handle = nullptr;
};

class CHash {
 public:
  explicit CHash(BCRYPT_ALG_HANDLE alg) {
    // As with CAlgorithm, a failed creation leaves a null handle that AcceptKey checks before
    // hashing.
    if (BCryptCreateHash(alg, &m_handle, /*pbHashObject=*/nullptr, 0, /*pbSecret=*/nullptr, 0, 0) !=
        0) {
      m_handle = nullptr;
    }
  }
  ~CHash() {
    if (m_handle) BCryptDestroyHash(m_handle);
  }
  CHash(const CHash&) = delete;
  CHash& operator=(const CHash&) = delete;
  BCRYPT_HASH_HANDLE get() const { return m_handle; }

 private:
  BCRYPT_HASH_HANDLE m_handle = nullptr;
};

}  // namespace

// The result is the offset just past "\r\n\r\n". For "GET / HTTP/1.1\r\n\r\n", the find gives 14
// and the result is 18, the whole string. A complete head is at least 4 bytes, so 0 never collides
// with a real length.
std::size_t FindHeadEnd(const std::string& received) {
  const std::size_t at = received.find("\r\n\r\n");
  return at == std::string::npos ? 0 : at + 4;
}

namespace {

// Walks the header lines that follow the first line of `head` (which ends at `line_end`) up to
// the blank line, giving `take` each one's lower-case name and trimmed value. Returns the reason
// a line is malformed, or the one `take` gives for refusing a line, or "" when all are taken.
template <typename Take>
std::string ReadHeaderLines(const std::string& head, std::size_t line_end, Take take) {
  // Starts just after the CR LF of the first line.
  std::size_t start = line_end + 2;
  while (start < head.size()) {
    line_end = head.find("\r\n", start);
    // A final line without CR LF is taken up to the end of `head`.
    if (line_end == std::string::npos) line_end = head.size();
    const std::string line = head.substr(start, line_end - start);
    start = line_end + 2;
    // The blank line ends the walk, and anything after it is ignored.
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A colon at index 0 would give an empty header name.
    if (colon == std::string::npos || colon == 0) return "malformed header line";
    // Names are lowered for matching; values are trimmed but keep their case.
    const std::string why = take(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

UpgradeRequest ParseUpgradeRequest(const std::string& head) {
  UpgradeRequest r;
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) {
    r.why = "no request line";
    return r;
  }
  const std::string request_line = head.substr(0, line_end);
  // sp1 is the first space and sp2 the last, so a target containing spaces stays whole. For "GET
  // /chat HTTP/1.1", sp1 = 3 and sp2 = 9, which gives the path substr(4, 5) = "/chat". When sp2
  // equals sp1, the line had a single space.
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    r.why = "malformed request line";
    return r;
  }
  const std::string method = request_line.substr(0, sp1);
  const std::string version = request_line.substr(sp2 + 1);
  // The path is filled in before the method and version checks, so it is present even in a refused
  // request.
  r.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET") {
    r.why = "method is not GET";
    return r;
  }
  if (version != "HTTP/1.1") {
    r.why = "not HTTP/1.1";
    return r;
  }

  std::string upgrade, connection, version_header, key;
  bool have_key = false;
  // A repeated Upgrade, Connection or version header silently replaces the earlier one; only a
  // second key is refused.
  r.why = ReadHeaderLines(head, line_end,
                          [&](const std::string& name, const std::string& value) -> std::string {
                            if (name == "upgrade") upgrade = value;
                            if (name == "connection") connection = value;
                            if (name == "sec-websocket-version") version_header = value;
                            if (name == "sec-websocket-key") {
                              if (have_key) return "Sec-WebSocket-Key given twice";
                              have_key = true;
                              key = value;
                            }
                            return "";
                          });
  if (!r.why.empty()) return r;
  // The order of these checks decides which single reason is reported when several things are
  // wrong.
  if (!HasToken(upgrade, "websocket")) {
    r.why = "no Upgrade: websocket";
  } else if (!HasToken(connection, "upgrade")) {
    r.why = "no Connection: Upgrade";
  } else if (version_header != "13") {
    r.why = "Sec-WebSocket-Version is not 13";
  } else if (!have_key) {
    r.why = "no Sec-WebSocket-Key";
  } else if (!IsNonce(key)) {
    r.why = "Sec-WebSocket-Key is not 16 bytes in base64";
  } else {
    r.ok = true;
    r.key = key;
  }
  return r;
}

// Uses the standard alphabet with "=" padding, and the reserve is the exact output length. A
// 20-byte SHA-1 digest gives six whole groups (24 characters) plus two leftover bytes (3
// characters and "="), which is 28 = (20 + 2) / 3 * 4.
std::string Base64(const std::uint8_t* data, std::size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // Here i never exceeds length, so the difference is 0, 1 or 2.
  if (length - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (length - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string AcceptKey(const std::string& key) {
  // Each call opens its own provider and hash object; the destructors release both on every return
  // path.
  const std::string input = key + kWebSocketGuid;
  CAlgorithm sha1(BCRYPT_SHA1_ALGORITHM);
  if (!sha1.get()) return std::string();
  CHash hash(sha1.get());
  if (!hash.get()) return std::string();
  // BCryptHashData takes a non-const byte pointer, hence the copy out of the const string.
  std::vector<UCHAR> bytes(input.begin(), input.end());
  UCHAR digest[20] = {};
  if (BCryptHashData(hash.get(), bytes.data(), static_cast<ULONG>(bytes.size()), 0) != 0 ||
      BCryptFinishHash(hash.get(), digest, sizeof digest, 0) != 0) {
    // Any failure gives an empty string, which CheckUpgradeAnswer reports as "SHA-1 not
    // available".
    return std::string();
  }
  return Base64(digest, sizeof digest);
}

// 16 bytes always encode to 24 characters ending in "==", the shape IsNonce accepts.
std::string ClientKey(const std::uint8_t (&nonce)[16]) { return Base64(nonce, sizeof nonce); }

std::string OpeningRequest(const std::string& host, const std::string& path,
                           const std::string& key) {
  // host, path and key are inserted as given, with no escaping.
  return "GET " + path +
         " HTTP/1.1\r\n"
         "Host: " +
         host +
         "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         key +
         "\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

UpgradeAnswer CheckUpgradeAnswer(const std::string& head, const std::string& key) {
  UpgradeAnswer a;
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) {
    a.why = "no status line";
    return a;
  }
  // "HTTP/1.1 101 Switching Protocols": the version, then exactly the code 101 (the reason
  // phrase is free text).
  const std::string status_line = head.substr(0, line_end);
  const std::size_t sp = status_line.find(' ');
  // The line must start with "HTTP/" and contain a space; what follows the first space is the
  // status.
  if (sp == std::string::npos || status_line.compare(0, 5, "HTTP/") != 0) {
    a.why = "not an HTTP answer";
    return a;
  }
  const std::string rest = status_line.substr(sp + 1);
  // "101" must be followed by a space or the end of the line, so "1010" or "101x" is refused.
  if (rest.compare(0, 3, "101") != 0 || (rest.size() > 3 && rest[3] != ' ')) {
    a.why = "no 101 answer";
    return a;
  }

  std::string upgrade, connection, accept;
  bool have_accept = false;
  // An extension or subprotocol header with an empty value is accepted.
  a.why = ReadHeaderLines(head, line_end,
                          [&](const std::string& name, const std::string& value) -> std::string {
                            if (name == "upgrade") upgrade = value;
                            if (name == "connection") connection = value;
                            if (name == "sec-websocket-accept") {
                              if (have_accept) return "Sec-WebSocket-Accept given twice";
                              have_accept = true;
                              accept = value;
                            }
                            // The request named no extension and no subprotocol, so the
                            // answer may not choose one.
                            if ((name == "sec-websocket-extensions" ||
                                 name == "sec-websocket-protocol") &&
                                !value.empty()) {
                              return "an extension or subprotocol that was not asked for";
                            }
                            return "";
                          });
  if (!a.why.empty()) return a;
  if (!HasToken(upgrade, "websocket")) {
    a.why = "no Upgrade: websocket";
  } else if (!HasToken(connection, "upgrade")) {
    a.why = "no Connection: Upgrade";
  } else if (!have_accept) {
    a.why = "no Sec-WebSocket-Accept";
  } else {
    // The accept value is compared exactly, with case, unlike the Upgrade and Connection tokens.
    const std::string expected = AcceptKey(key);
    if (expected.empty()) {
      a.why = "SHA-1 not available";
    } else if (accept != expected) {
      a.why = "wrong Sec-WebSocket-Accept";
    } else {
      // ok is set only on this path, after all checks have passed.
      a.ok = true;
    }
  }
  return a;
}

// `accept` is meant to be AcceptKey of the request's key; it is inserted unchanged.
std::string UpgradeResponse(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

std::string PlainResponse(const std::string& status, const std::string& body) {
  // Content-Length counts the bytes of the body plus the added newline, so "bad request" (11
  // bytes) is sent as 12.
  const std::string text = body + "\n";
  return "HTTP/1.1 " + status +
         "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(text.size()) +
         "\r\n"
         "Connection: close\r\n\r\n" +
         text;
}

}  // namespace kova_ws
