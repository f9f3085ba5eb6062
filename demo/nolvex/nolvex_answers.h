// The requests the stand-in Nolvex.dll answers by itself, as pure text in and text out:
//   {"method":"ping"}               -> {"code":0,"method":"ping","msg":"pong","pid":<pid>}
//   {"method":"echo","data":"..."}  -> {"code":0,"method":"echo","data":"..."}
//   any other method                -> {"code":10001,"method":"<name>","msg":"unknown method"}
//   not a JSON object, or no string "method" (or echo without a string "data")
//                                   -> {"code":10002,"method":"<name or empty>","msg":"bad
//                                   request"}
// The request is UTF-8 JSON; the answer is UTF-8 JSON with no spaces and no line end.
#pragma once

#include <string>

namespace demo_nolvex {

constexpr int kCodeOk = 0;
constexpr int kCodeUnknownMethod = 10001;
constexpr int kCodeBadRequest = 10002;

// Never throws; *code is the answer's "code".
std::string AnswerRequest(int pid, const char* request, int* code);

// A JSON string literal (with quotes) of UTF-8 text: '"', '\' and control characters escaped,
// valid UTF-8 copied as it is, each byte of an invalid sequence written as \ufffd.
std::string JsonQuote(const std::string& text);

}  // namespace demo_nolvex
