// The opening handshake of both ends: the accept key (RFC 6455's sample), base64, which request
// heads a server takes for an upgrade and which it answers 400; the client's request, and which
// answers of a server a client takes for a good upgrade.
#include "ws_handshake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The sample key of RFC 6455 (sections 1.3 and 4.2.2) and the answer given there.
TEST(WsHandshake, AcceptKeyOfTheProtocolSample) {
  // The key and the expected accept value are the worked example of RFC 6455, so a match shows
  // that AcceptKey appends the protocol's fixed GUID, hashes with SHA-1 and base64-encodes the
  // 20-byte digest.
  EXPECT_EQ(kova_ws::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, Base64OfTheStandardVectors) {
  // These are the RFC 4648 test vectors: inputs of 1, 2 and 3 bytes mod 3 give two, one and no '='
  // pads. The two high bytes check that bytes above 0x7F are encoded as unsigned values, not
  // sign-extended.
  const std::vector<std::pair<std::string, std::string>> rows = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"},
                                                                 {"\xff\xfe", "//4="}};
  for (const auto& row : rows) {
    // The cast hands Base64 the string's bytes as uint8_t, so 0xFF reaches it as 255 rather than
    // as a negative char.
    EXPECT_EQ(
        kova_ws::Base64(reinterpret_cast<const std::uint8_t*>(row.first.data()), row.first.size()),
        row.second)
        << row.first;
  }
}

// The header names are in mixed case, Upgrade is the second token of a comma list, and the key has
// spaces around it. An extension is also offered. A parser must fold case, split tokens, trim
// values and pass over headers it doesn't need to take this request.
const char kChromiumLike[] =
    "GET /demo?x=1 HTTP/1.1\r\n"
    "Host: 127.0.0.1:18765\r\n"
    "connection: keep-alive, Upgrade\r\n"
    "Pragma: no-cache\r\n"
    "UPGRADE: WebSocket\r\n"
    "Origin: http://127.0.0.1:8000\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key:   dGhlIHNhbXBsZSBub25jZQ==  \r\n"
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
    "\r\n";

TEST(WsHandshake, BrowserRequestIsAnUpgrade) {
  const kova_ws::UpgradeRequest r = kova_ws::ParseUpgradeRequest(kChromiumLike);
  ASSERT_TRUE(r.ok) << r.why;
  // The key comes back without the spaces that pad it in the header, so the value is trimmed
  // before it is stored.
  EXPECT_EQ(r.key, "dGhlIHNhbXBsZSBub25jZQ==");
  // The path keeps its query string; only the method and version words are cut from the request
  // line.
  EXPECT_EQ(r.path, "/demo?x=1");
}

// Each row changes one thing of a good request; each must be refused, with a reason.
TEST(WsHandshake, NonUpgradeRequestsAreRefused) {
  // The key is kept apart from the other headers so that rows can leave it out, change it or send
  // it twice.
  const std::string good_rest =
      "Host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Row {
    const char* name;
    std::string head;
    const char* why_contains;
  };
  // Each row passes only if ParseUpgradeRequest refuses it, and the reason must hold the given
  // text. Rewording a message in ParseUpgradeRequest can therefore break a row here.
  const std::vector<Row> rows = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "Upgrade"},
      {"POST", "POST / HTTP/1.1\r\n" + good_rest + key + "\r\n", "GET"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n" + good_rest + key + "\r\n", "HTTP/1.1"},
      {"other upgrade",
       "GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
           key + "\r\n",
       "Upgrade"},
      {"no Connection: Upgrade",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
       "Sec-WebSocket-Version: 13\r\n" +
           key + "\r\n",
       "Connection"},
      {"version 8",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
       "8\r\n" +
           key + "\r\n",
       "Version"},
      {"no key", "GET / HTTP/1.1\r\n" + good_rest + "\r\n", "Key"},
      {"short key", "GET / HTTP/1.1\r\n" + good_rest + "Sec-WebSocket-Key: c2hvcnQ=\r\n\r\n",
       "Key"},
      {"key not base64",
       "GET / HTTP/1.1\r\n" + good_rest + "Sec-WebSocket-Key: dGhlIHNhbXBsZ*Bub25jZQ==\r\n\r\n",
       "Key"},
      {"key twice", "GET / HTTP/1.1\r\n" + good_rest + key + key + "\r\n", "twice"},
      {"header without colon", "GET / HTTP/1.1\r\n" + good_rest + "Broken\r\n" + key + "\r\n",
       "header"},
      {"no request line", "", "request line"},
      {"request line of one word", "GET\r\n\r\n", "request line"},
  };
  for (const Row& row : rows) {
    const kova_ws::UpgradeRequest r = kova_ws::ParseUpgradeRequest(row.head);
    EXPECT_FALSE(r.ok) << row.name;
    // Only a substring of the reason is checked, so the rest of each message can change freely.
    EXPECT_NE(r.why.find(row.why_contains), std::string::npos) << row.name << ": " << r.why;
  }
}

TEST(WsHandshake, HeadEndFoundOnlyAfterTheBlankLine) {
  // A head with no blank line after it is incomplete, and 0 stands for "not found yet".
  EXPECT_EQ(kova_ws::FindHeadEnd("GET / HTTP/1.1\r\nHost: h\r\n"), 0u);
  // A final "\r" without its "\n" is still incomplete, so the end is matched only on the full four
  // bytes.
  EXPECT_EQ(kova_ws::FindHeadEnd("GET / HTTP/1.1\r\n\r"), 0u);
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // The result is the offset just past "\r\n\r\n". The two bytes after it, which look like the
  // start of a frame, are left to the caller and are not counted into the head.
  EXPECT_EQ(kova_ws::FindHeadEnd(head + "\x81\x80"), head.size());
}

// The 400 answer's Content-Length matches its body, so that a client reads it whole.
TEST(WsHandshake, PlainResponseLengthMatchesBody) {
  const std::string r = kova_ws::PlainResponse("400 Bad Request", "not a WebSocket request: x");
  const std::size_t end = r.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::size_t at = r.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of "Content-Length: ", and stoul stops at the following "\r". The body is
  // everything after the 4-byte blank line; for this body that is 26 bytes.
  EXPECT_EQ(std::stoul(r.substr(at + 16)), r.size() - end - 4);
  // rfind from position 0 can only match at the start, so this checks that the answer begins with
  // this status line.
  EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

// --- The client's side

// The sample nonce of RFC 6455 section 4.1 is the 16 bytes "the sample nonce".
const std::uint8_t kSampleNonce[16] = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                                       'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};

TEST(WsClientHandshake, KeyOfTheSampleNonce) {
  // The 16 nonce bytes encode to 24 characters with two pads, and they give the same key the
  // server-side sample uses.
  EXPECT_EQ(kova_ws::ClientKey(kSampleNonce), "dGhlIHNhbXBsZSBub25jZQ==");
}

// The client's request is one the server's side takes, with the key it was given.
TEST(WsClientHandshake, TheServerSideAcceptsTheOpeningRequest) {
  const std::string key = kova_ws::ClientKey(kSampleNonce);
  const std::string request = kova_ws::OpeningRequest("127.0.0.1:18765", "/", key);
  // The head end equals the whole length, so OpeningRequest ends with the blank line and adds no
  // body.
  EXPECT_EQ(kova_ws::FindHeadEnd(request), request.size());
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:18765\r\n"), std::string::npos);
  // This round trip ties the two ends together: a change to either the request builder or the
  // parser that breaks their agreement fails here.
  const kova_ws::UpgradeRequest parsed = kova_ws::ParseUpgradeRequest(request);
  ASSERT_TRUE(parsed.ok) << parsed.why;
  EXPECT_EQ(parsed.key, key);
  EXPECT_EQ(parsed.path, "/");
}

TEST(WsClientHandshake, AnswersTakenAndRefused) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Row {
    const char* name;
    std::string head;
    const char* why_contains;  // empty: taken
  };
  // A row with an empty why_contains must be taken. The taken rows show that header names and
  // tokens are matched without regard to case, that the space after a colon is optional and that
  // the reason phrase is ignored. Status 1010 is refused, so the status code is compared as a
  // whole and not by its first digits.
  const std::vector<Row> rows = {
      {"the server side's own answer", kova_ws::UpgradeResponse(kova_ws::AcceptKey(key)), ""},
      {"names and tokens in other case",
       "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, "
       "upgrade\r\nsec-websocket-accept:s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       ""},
      {"another reason phrase", "HTTP/1.1 101 OK\r\n" + upgrade + accept + "\r\n", ""},
      {"wrong accept",
       "HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n\r\n",
       "wrong Sec-WebSocket-Accept"},
      {"accept of another key",
       "HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
           "Sec-WebSocket-Accept: " + kova_ws::AcceptKey("AAAAAAAAAAAAAAAAAAAAAA==") + "\r\n\r\n",
       "wrong Sec-WebSocket-Accept"},
      {"no accept", "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "\r\n",
       "no Sec-WebSocket-Accept"},
      {"accept twice", "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept + accept + "\r\n",
       "twice"},
      {"400", "HTTP/1.1 400 Bad Request\r\n" + upgrade + accept + "\r\n", "no 101"},
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "no 101"},
      {"status 1010", "HTTP/1.1 1010 X\r\n" + upgrade + accept + "\r\n", "no 101"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "not an HTTP answer"},
      {"no Upgrade",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + accept + "\r\n",
       "Upgrade: websocket"},
      {"no Connection",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n" + accept + "\r\n",
       "Connection: Upgrade"},
      {"an extension not asked for",
       "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept +
           "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       "not asked for"},
      {"header without colon",
       "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "Broken\r\n" + accept + "\r\n",
       "malformed header"},
      {"empty", "", "no status line"},
  };
  for (const Row& row : rows) {
    const kova_ws::UpgradeAnswer a = kova_ws::CheckUpgradeAnswer(row.head, key);
    // The first character is NUL exactly when why_contains is the empty string, which marks a row
    // that must succeed.
    if (!*row.why_contains) {
      EXPECT_TRUE(a.ok) << row.name << ": " << a.why;
    } else {
      EXPECT_FALSE(a.ok) << row.name;
      // A refusal is matched on a part of its reason, as with the server-side rows; "not asked
      // for" means the client offered no extension, so any extension in the answer is refused.
      EXPECT_NE(a.why.find(row.why_contains), std::string::npos) << row.name << ": " << a.why;
    }
  }
}

}  // namespace
