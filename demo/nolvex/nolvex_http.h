// One HTTP POST of a JSON body with WinHTTP, with bounded time-outs.
#pragma once

#include <windows.h>

#include <string>

namespace demo_nolvex {

struct PostResult {
  DWORD error = 0;   // 0 when the server answered (any status); else the WinHTTP/system error
  DWORD status = 0;  // HTTP status code of the answer
  std::string body;  // the answer's body
};

// POSTs `length` bytes of body to an http:// URL (ANSI text) with Content-Type
// application/json. Only the http scheme is served (https gives
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME). Never throws.
PostResult HttpPostJson(const char* url, const char* body, DWORD length);

// Largest answer body accepted (a larger one fails with ERROR_BUFFER_OVERFLOW).
constexpr DWORD kMaxAnswerBytes = 4 * 1024 * 1024;

}  // namespace demo_nolvex
