// One HTTP POST of a JSON body with WinHTTP (see nolvex_http.h).
#include "nolvex_http.h"

#include <winhttp.h>

#include <vector>

namespace demo_nolvex {

namespace {

// Time-outs in ms: name resolution, connect, send, receive.
constexpr int kResolveMs = 3000;
// The four values are passed to WinHttpSetTimeouts in its own parameter order, so a silent server
// ends the call after bounded waits.
constexpr int kConnectMs = 3000;
constexpr int kSendMs = 5000;
constexpr int kReceiveMs = 5000;

// This class owns one HINTERNET and closes it when it goes out of scope. The session, connection
// and request are declared in that order, so any early return closes them in reverse order.
class CInternet {
 public:
  explicit CInternet(HINTERNET h) : m_h(h) {}
  ~CInternet() {
    if (m_h) WinHttpCloseHandle(m_h);
  }
  CInternet(const CInternet&) = delete;
  CInternet& operator=(const CInternet&) = delete;
  HINTERNET get() const { return m_h; }

 private:
  HINTERNET m_h;
};

// A zero error becomes ERROR_GEN_FAILURE, because callers read error 0 as "the server answered".
PostResult Failed(DWORD error) {
  PostResult r;
  r.error = error ? error : ERROR_GEN_FAILURE;
  return r;
}

}  // namespace

PostResult HttpPostJson(const char* url, const char* body, DWORD length) {
  try {
    // The first call measures the length, counting the NUL because of the -1. The second call
    // converts the URL from the ANSI code page.
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, url, -1, nullptr, 0);
    if (wide_length <= 0) return Failed(GetLastError());
    std::vector<wchar_t> wide_url(static_cast<std::size_t>(wide_length));
    MultiByteToWideChar(CP_ACP, 0, url, -1, wide_url.data(), wide_length);

    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    // With null pointers and -1 lengths, WinHttpCrackUrl points into wide_url instead of copying.
    // That is why host and path are built from explicit lengths.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.data(), 0, 0, &parts)) return Failed(GetLastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTP) return Failed(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    CInternet session(WinHttpOpen(L"Nolvex-standin/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get()) return Failed(GetLastError());
    if (!WinHttpSetTimeouts(session.get(), kResolveMs, kConnectMs, kSendMs, kReceiveMs)) {
      return Failed(GetLastError());
    }
    CInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection.get()) return Failed(GetLastError());
    CInternet request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(),
                                         /*pwszVersion=*/nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, /*dwFlags=*/0));
    if (!request.get()) return Failed(GetLastError());
    // A header length of -1 means the header text is NUL-terminated. Giving the body as both the
    // optional data and the total length sends it all in this one call.
    if (!WinHttpSendRequest(request.get(), L"Content-Type: application/json\r\n",
                            static_cast<DWORD>(-1), const_cast<char*>(body), length, length,
                            /*dwContext=*/0) ||
        !WinHttpReceiveResponse(request.get(), /*lpReserved=*/nullptr)) {
      return Failed(GetLastError());
    }
    PostResult result;
    DWORD size = sizeof result.status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &result.status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return Failed(GetLastError());
    }
    // Reading ends when the available count is 0. The cap is checked before the body grows, so a
    // body already at 4 MiB fails on one more byte.
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available)) return Failed(GetLastError());
      if (available == 0) break;
      if (result.body.size() + available > kMaxAnswerBytes) return Failed(ERROR_BUFFER_OVERFLOW);
      const std::size_t at = result.body.size();
      result.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), &result.body[at], available, &read)) {
        return Failed(GetLastError());
      }
      // The body is trimmed to the bytes actually read, which may be fewer than were available.
      result.body.resize(at + read);
      if (read == 0) break;
    }
    return result;
  } catch (...) {
    return Failed(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace demo_nolvex
