// do_call_ax: asks the client utility library for the response to one request, or answers by
// itself with the error object for code 60000.
#include "dispatch.h"

#include "call_response.h"
#include "clog.h"
#include "nolvex_binding.h"
#include "outside_call.h"
#include "result_codes.h"

const char kExceptionAnswerUtf8[] =
    "{\"code\":60000,\"method\":\"\",\"msg\":\"\xe5\xbc\x82\xe5\xb8\xb8\xe9\x94\x99\xe8\xaf\xaf\"}";

std::string_view ExceptionAnswer(std::string& response) noexcept {
  response.clear();
  try {
    CallResponse error;
    error.code = CODE_EXCEPTION;
    error.msg = GetResultMessage(CODE_EXCEPTION);
    error.method = "";
    response = error.Encode();
  } catch (...) {
    response.clear();
  }
  if (response.empty()) return kExceptionAnswerUtf8;
  return response;
}

int do_call_ax(const std::string& request, int pid, const std::string& path,
               std::string& response) noexcept {
  CLOG_T("do_call_ax ...");
  try {
    response.clear();
    // One binding for the call and the return of its buffer; the library is never released.
    const NolvexBinding& nolvex = NolvexBound();
    if (!nolvex.pfWS_DoCommand) {
      CLOG_E("g_pfWS_DoCommand NULL.");
    } else {
      CNolvexText answer(nolvex.pfWS_FreeData);
      CallOutside(
          [&] { nolvex.pfWS_DoCommand(pid, path.c_str(), request.c_str(), answer.receive()); });
      if (answer.get()) response.assign(answer.get());
    }
    if (!response.empty()) return 0;
  } catch (...) {
    CLOG_E("do_call_ax,receive a fatal error!!! \r\n");
    ExceptionAnswer(response);
    return CODE_EXCEPTION;
  }
  ExceptionAnswer(response);
  // Only a failure to build it leaves the response empty here.
  if (response.empty()) CLOG_E("do_call_ax,receive a fatal error!!! \r\n");
  return CODE_EXCEPTION;
}
