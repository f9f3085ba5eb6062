// The stand-in Nolvex.dll's own answers: a table of requests and the exact JSON they get,
// including requests that are not JSON, nested too deeply, or carry text that needs escaping.
#include "nolvex_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NolvexAnswers, RequestTable) {
  struct Row {
    const char* name;
    std::string request;
    std::string answer;
    int code;
  };
  const std::vector<Row> rows = {
      {"ping", R"({"method":"ping"})", R"({"code":0,"method":"ping","msg":"pong","pid":4321})", 0},
      {"ping with extra members", R"({ "id": 7, "method" : "ping" })",
       R"({"code":0,"method":"ping","msg":"pong","pid":4321})", 0},
      {"echo", R"({"method":"echo","data":"hello"})",
       R"({"code":0,"method":"echo","data":"hello"})", 0},
      {"echo escapes quotes, backslashes and controls",
       R"({"method":"echo","data":"a\"b\\c\nd\te\u0001\u0000f"})",
       R"({"code":0,"method":"echo","data":"a\"b\\c\nd\te\u0001\u0000f"})", 0},
      {"echo keeps UTF-8", "{\"method\":\"echo\",\"data\":\"\xE4\xB8\xAD\xE6\x96\x87 \\u00e9\"}",
       "{\"code\":0,\"method\":\"echo\",\"data\":\"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9\"}", 0},
      {"echo of an invalid UTF-8 byte",
       "{\"method\":\"echo\",\"data\":\"a\xFF"
       "b\"}",
       R"({"code":0,"method":"echo","data":"a\ufffdb"})", 0},
      {"echo without data", R"({"method":"echo"})",
       R"({"code":10002,"method":"echo","msg":"bad request"})", 10002},
      {"echo with data not a string", R"({"method":"echo","data":5})",
       R"({"code":10002,"method":"echo","msg":"bad request"})", 10002},
      {"unknown method", R"({"method":"sign"})",
       R"({"code":10001,"method":"sign","msg":"unknown method"})", 10001},
      {"unknown method name escaped", R"({"method":"x\"y"})",
       R"({"code":10001,"method":"x\"y","msg":"unknown method"})", 10001},
      {"not JSON", "ping", R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"empty request", "", R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"array", R"(["ping"])", R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"no method", R"({"data":"x"})", R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"method not a string", R"({"method":1})",
       R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"trailing text", R"({"method":"ping"} x)",
       R"({"code":10002,"method":"","msg":"bad request"})", 10002},
      {"nested deeper than the reader allows",
       "{\"method\":\"ping\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
       R"({"code":10002,"method":"","msg":"bad request"})", 10002},
  };
  for (const Row& row : rows) {
    int code = -1;
    EXPECT_EQ(demo_nolvex::AnswerRequest(4321, row.request.c_str(), &code), row.answer) << row.name;
    EXPECT_EQ(code, row.code) << row.name;
  }
}

TEST(NolvexAnswers, NullRequestIsABadRequest) {
  int code = -1;
  EXPECT_EQ(demo_nolvex::AnswerRequest(1, nullptr, &code),
            R"({"code":10002,"method":"","msg":"bad request"})");
  EXPECT_EQ(code, demo_nolvex::kCodeBadRequest);
}

TEST(NolvexAnswers, QuoteReplacesEachByteOfBrokenSequences) {
  struct Row {
    std::string in;
    std::string out;
  };
  for (const Row& row : {Row{"\xC0\xAF", R"("\ufffd\ufffd")"},             // overlong '/'
                         Row{"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},   // surrogate
                         Row{"\xE4\xB8", R"("\ufffd\ufffd")"},             // cut short
                         Row{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // 4-byte, valid
                         Row{"\x7F", "\"\x7F\""}}) {
    EXPECT_EQ(demo_nolvex::JsonQuote(row.in), row.out);
  }
}

}  // namespace
