// The requests the stand-in Nolvex.dll answers by itself (see nolvex_answers.h).
#include "nolvex_answers.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace demo_nolvex {

namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when it is not valid
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
  // Bytes are read as unsigned so the comparisons against 0x80 and above give the same result
  // whether plain char is signed or not.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n = 0;
  unsigned long cp = 0;
  if (b0 < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms,
  // so two-byte sequences need no overlong check below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string gives 0 before any byte past size() is read.
  if (i + n > s.size()) return 0;
  // Each continuation byte must look like 10xxxxxx, and its low six bits are shifted in: E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // E0 80 80 decodes to 0 (overlong), ED A0 80 to 0xD800 (a surrogate), and F4 90 80 80 to
  // 0x110000 (too large), so all three are refused here.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// Both strings go through JsonQuote, so a method name taken from the request is escaped before it
// is echoed back.
std::string Answer(int code, const std::string& method, const char* msg) {
  return "{\"code\":" + std::to_string(code) + ",\"method\":" + JsonQuote(method) +
         ",\"msg\":" + JsonQuote(msg) + "}";
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string AnswerRequest(int pid, const char* request, int* code) {
  *code = kCodeBadRequest;
  // Everything sits inside try so that neither the parser nor an allocation can throw past this
  // function.
  try {
    Json::Value root;
    bool parsed = false;
    if (request) {
      Json::CharReaderBuilder builder;
      // Strict mode rejects comments and any text after the value.
      Json::CharReaderBuilder::strictMode(&builder.settings_);
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      std::string errors;
      // The request must be NUL-terminated, and an embedded NUL ends it early. A null request
      // skips parsing, so parsed stays false.
      parsed = reader->parse(request, request + std::strlen(request), &root, &errors);
    }
    if (!parsed || !root.isObject() || !root["method"].isString()) {
      return Answer(kCodeBadRequest, "", "bad request");
    }
    const std::string method = root["method"].asString();
    if (method == "ping") {
      *code = kCodeOk;
      return "{\"code\":0,\"method\":\"ping\",\"msg\":\"pong\",\"pid\":" + std::to_string(pid) +
             "}";
    }
    if (method == "echo") {
      if (!root["data"].isString()) return Answer(kCodeBadRequest, method, "bad request");
      *code = kCodeOk;
      return "{\"code\":0,\"method\":\"echo\",\"data\":" + JsonQuote(root["data"].asString()) + "}";
    }
    *code = kCodeUnknownMethod;
    return Answer(kCodeUnknownMethod, method, "unknown method");
  } catch (...) {
    // The JSON reader throws on input nested too deeply; memory may run out.
    *code = kCodeBadRequest;
    // Building this fallback answer can itself fail to allocate. In that case an empty string
    // keeps the never-throws promise.
    try {
      return Answer(kCodeBadRequest, "", "bad request");
    } catch (...) {
      return std::string();
    }
  }
}

}  // namespace demo_nolvex
