// The stand-in Nolvex.dll itself (its x86-64 build), loaded as the plug-in loads it: bad inputs
// of every export, WS_FreeData's bookkeeping, and the sync entries' HTTP POST against a one-shot
// server in this test that records the request and answers as scripted.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <string>
#include <thread>

#include "host_interface.h"
#include "test_util.h"

namespace {

constexpr int kInvalidParameter = ERROR_INVALID_PARAMETER;
char* const kUntouched = reinterpret_cast<char*>(static_cast<std::uintptr_t>(0x5A5A5A5A));

class NolvexStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = kova_test::ExeDir() + "demo-nolvex\\Nolvex.dll";
    m_module = LoadLibraryA(path.c_str());
    ASSERT_NE(m_module, nullptr) << "LoadLibrary(" << path << ") error " << GetLastError();
    do_command = Get<WS_DoCommand_fn>("WS_DoCommand");
    sync_socket_state = Get<WS_SyncSocketState_fn>("WS_SyncSocketState");
    sync_register_info = Get<WS_SyncRegisterInfo_fn>("WS_SyncRegisterInfo");
    free_data = Get<WS_FreeData_fn>("WS_FreeData");
    ASSERT_TRUE(do_command && sync_socket_state && sync_register_info && free_data);
  }
  void TearDown() override {
    if (m_module) FreeLibrary(m_module);
  }
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
  }

  WS_DoCommand_fn do_command = nullptr;
  WS_SyncSocketState_fn sync_socket_state = nullptr;
  WS_SyncRegisterInfo_fn sync_register_info = nullptr;
  WS_FreeData_fn free_data = nullptr;

 private:
  HMODULE m_module = nullptr;
};

TEST_F(NolvexStandin, DoCommandAnswersAndFreeDataTakesEachAnswerBackOnce) {
  char* answer = kUntouched;
  EXPECT_EQ(do_command(77, "C:\\client.exe", R"({"method":"ping"})", &answer), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, R"({"code":0,"method":"ping","msg":"pong","pid":77})");
  EXPECT_EQ(free_data(answer), 0);
  EXPECT_EQ(free_data(answer), kInvalidParameter) << "a second free of the same text";

  char* unknown = kUntouched;
  EXPECT_EQ(do_command(0, "", R"({"method":"nope"})", &unknown), 10001);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(free_data(unknown), 0);

  char local[8] = "x";
  EXPECT_EQ(free_data(local), kInvalidParameter) << "a text it never handed out";
  EXPECT_EQ(free_data(nullptr), 0);
}

TEST_F(NolvexStandin, DoCommandBadInputs) {
  char* answer = kUntouched;
  EXPECT_EQ(do_command(1, "", nullptr, &answer), kInvalidParameter);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(do_command(1, "", R"({"method":"ping"})", nullptr), kInvalidParameter);
  // A null path is an unknown client, not an error.
  answer = nullptr;
  EXPECT_EQ(do_command(1, nullptr, R"({"method":"ping"})", &answer), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(free_data(answer), 0);
}

TEST_F(NolvexStandin, SyncBadInputsHandOutNothing) {
  struct Row {
    const char* name;
    const char* url;
    const char* body;
    int length;
    int expected;  // 0: any WinHTTP error (12000..12199)
  };
  const Row rows[] = {
      {"null url", nullptr, "{}", 2, kInvalidParameter},
      {"empty url", "", "{}", 2, kInvalidParameter},
      {"null body", "http://127.0.0.1:1/", nullptr, 2, kInvalidParameter},
      {"length 0", "http://127.0.0.1:1/", "{}", 0, kInvalidParameter},
      {"negative length", "http://127.0.0.1:1/", "{}", -5, kInvalidParameter},
      {"not a URL", "not a url", "{}", 2, 0},
      {"https", "https://127.0.0.1:1/x", "{}", 2, ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
  };
  for (const Row& row : rows) {
    for (auto entry : {sync_socket_state, sync_register_info}) {
      char* answer = kUntouched;
      const int result = entry(row.url, row.body, row.length, &answer);
      if (row.expected) {
        EXPECT_EQ(result, row.expected) << row.name;
      } else {
        EXPECT_TRUE(result >= 12000 && result < 12200) << row.name << ": " << result;
      }
      EXPECT_EQ(answer, nullptr) << row.name;
    }
  }
  EXPECT_EQ(sync_socket_state("http://127.0.0.1:1/", "{}", 2, nullptr), kInvalidParameter);
}

// A one-shot HTTP server on 127.0.0.1: accepts one connection, reads the request head and the
// body its Content-Length announces, answers with the scripted status and body, and closes.
class OneShotServer {
 public:
  OneShotServer(int status, std::string body) : m_status(status), m_body(std::move(body)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(m_listen, 1) == 0 &&
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      m_port = ntohs(a.sin_port);
      m_thread = std::thread([this] { Serve(); });
    }
  }
  ~OneShotServer() {
    closesocket(m_listen);
    if (m_thread.joinable()) m_thread.join();
    WSACleanup();
  }
  unsigned port() const { return m_port; }
  // After the client call returned: the request as received.
  std::string head() {
    if (m_thread.joinable()) m_thread.join();
    return m_head;
  }
  std::string body() {
    if (m_thread.joinable()) m_thread.join();
    return m_received_body;
  }

 private:
  void Serve() {
    SOCKET s = accept(m_listen, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string in;
    char buffer[4096];
    std::size_t end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
        m_head = in.substr(0, end + 4);
        std::string lower = m_head;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("content-length:");
        want = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
      }
      if (end != std::string::npos && in.size() >= end + 4 + want) break;
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
    }
    if (end != std::string::npos) m_received_body = in.substr(end + 4);
    const std::string answer = "HTTP/1.1 " + std::to_string(m_status) +
                               " X\r\nContent-Length: " + std::to_string(m_body.size()) +
                               "\r\nConnection: close\r\n\r\n" + m_body;
    send(s, answer.data(), static_cast<int>(answer.size()), 0);
    shutdown(s, SD_SEND);
    while (recv(s, buffer, sizeof buffer, 0) > 0) {
    }
    closesocket(s);
  }

  int m_status;
  std::string m_body;
  SOCKET m_listen = INVALID_SOCKET;
  unsigned m_port = 0;
  std::thread m_thread;
  std::string m_head;
  std::string m_received_body;
};

TEST_F(NolvexStandin, SyncPostsTheBodyAndHandsOutAnAnswerOf200) {
  for (auto entry : {sync_socket_state, sync_register_info}) {
    OneShotServer server(200, R"({"method":"SyncSocketState","data":true})");
    ASSERT_NE(server.port(), 0u);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                            "/sync/state?clientId=AB&timestamp=1700000000&sign=CD";
    // Only the given length is sent, even when the text goes on.
    const char body[] = "{\"a\":1}IGNORED";
    char* answer = kUntouched;
    ASSERT_EQ(entry(url.c_str(), body, 7, &answer), 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, R"({"method":"SyncSocketState","data":true})");
    EXPECT_EQ(free_data(answer), 0);
    EXPECT_EQ(server.body(), "{\"a\":1}");
    const std::string head = server.head();
    EXPECT_EQ(
        head.rfind("POST /sync/state?clientId=AB&timestamp=1700000000&sign=CD HTTP/1.1\r\n", 0), 0u)
        << head;
    EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos) << head;
  }
}

TEST_F(NolvexStandin, SyncAnswerOfAnotherStatusIsAnErrorCode) {
  struct Row {
    int status;
    std::string body;
  };
  for (const Row& row : {Row{404, "not here"}, Row{500, ""}, Row{201, "{}"}}) {
    OneShotServer server(row.status, row.body);
    ASSERT_NE(server.port(), 0u);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    char* answer = kUntouched;
    EXPECT_EQ(static_cast<unsigned>(sync_socket_state(url.c_str(), "{}", 2, &answer)),
              0x80000000u | static_cast<unsigned>(row.status));
    EXPECT_EQ(answer, nullptr);
  }
}

TEST_F(NolvexStandin, SyncEmptyAnswerOf200IsAnEmptyText) {
  OneShotServer server(200, "");
  ASSERT_NE(server.port(), 0u);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  char* answer = kUntouched;
  ASSERT_EQ(sync_register_info(url.c_str(), "{}", 2, &answer), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "");
  EXPECT_EQ(free_data(answer), 0);
}

TEST_F(NolvexStandin, SyncToAPortNobodyListensOnIsAWinHttpError) {
  // A port that was just free: bind, read it back, close.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  closesocket(s);
  WSACleanup();
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  char* answer = kUntouched;
  EXPECT_EQ(sync_socket_state(url.c_str(), "{}", 2, &answer), ERROR_WINHTTP_CANNOT_CONNECT);
  EXPECT_EQ(answer, nullptr);
}

}  // namespace
