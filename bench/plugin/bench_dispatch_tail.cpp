// Benchmark of the time one message takes when several threads deliver messages at once: p50,
// p99 and the slowest wbs_on_message (the library answering at once), against the same number
// of threads each writing the six log lines of a message with a bare open-append-close in the
// same folder, with 1 and with 8 threads, measured in the same run and interleaved.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_log_util.h"
#include "clog.h"
#include "clog_internal.h"
#include "kova_websocket.h"
#include "nolvex_control.h"
#include "plugin_host.h"

namespace {

constexpr int kRounds = 5;
constexpr int kThreadCounts[] = {1, 8};
constexpr int kMessagesPerRound = 800;  // shared out among the threads of a round
constexpr char kRequest[] = "{\"method\":\"GetUserInfo\",\"data\":{\"index\":1}}";

// The six lines wbs_on_message logs for one message, as clog_write puts them on disk.
std::vector<std::string> SixLines() {
  std::vector<char> buffer(4096);
  const auto format = [&](const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::size_t length = clog_detail::FormatLine(
        buffer.data(), buffer.size(), CLOG_TRACE, clog_detail::HostExeName(), "kova_websocket.cpp",
        120, "wbs_on_message", fmt, args);
    va_end(args);
    return std::string(buffer.data(), length - 1) + "\r\n";  // as on disk
  };
  return {
      format("wbs_on_message..."),
      format("wbs_on_message,client pid(%d) client path(%s) do request...", 1234,
             "C:\\client\\app.exe"),
      format("wbs_on_message,client request data(%s)...", kRequest),
      format("do_call_ax ..."),
      format("wbs_on_message,do_call_ax ret(%d) response(%s)...", 0, "{\"code\":0,\"msg\":\"ok\"}"),
      format("wbs_on_message,server->send,ret=%d", 0)};
}

struct Job {
  host_double::FakeServer* server;  // null: bare lines
  const std::vector<std::string>* lines;
  std::string bare_path;
  int messages;
  HANDLE go;
  std::vector<double> latencies;  // seconds per message
};

// The open-append-close of the log facility, nothing more: no size check, no lock.
void BareMessage(const Job& job) {
  for (const std::string& line : *job.lines) {
    HANDLE file = CreateFileA(job.bare_path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
}

DWORD WINAPI Work(LPVOID param) {
  Job* job = static_cast<Job*>(param);
  WaitForSingleObject(job->go, INFINITE);
  for (int i = 0; i < job->messages; ++i) {
    const double start = kova_bench::Seconds();
    if (job->server) {
      wbs_on_message(nullptr, job->server->get(), nullptr, nullptr, kRequest, sizeof kRequest - 1);
    } else {
      BareMessage(*job);
    }
    job->latencies.push_back(kova_bench::Seconds() - start);
  }
  return 0;
}

struct Sample {
  std::vector<double> latencies;
  std::vector<double> rates;  // messages per second of each round
};

// One round: `threads` threads share kMessagesPerRound messages; each latency is kept.
void Round(int threads, host_double::FakeServer* server, const std::vector<std::string>& lines,
           Sample& sample) {
  const std::string bare_path = kova_bench::LogDir() + "bare.log";
  DeleteFileA(kova_bench::LogPath().c_str());
  DeleteFileA(bare_path.c_str());
  HANDLE go = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  std::vector<Job> jobs(threads);
  std::vector<HANDLE> handles;
  for (Job& job : jobs) {
    job = Job{server, &lines, bare_path, kMessagesPerRound / threads, go, {}};
    job.latencies.reserve(job.messages);
    handles.push_back(CreateThread(nullptr, 0, Work, &job, 0, nullptr));
  }
  Sleep(20);  // every thread at its start line
  const double start = kova_bench::Seconds();
  SetEvent(go);
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  const double elapsed = kova_bench::Seconds() - start;
  for (HANDLE handle : handles) CloseHandle(handle);
  CloseHandle(go);
  int done = 0;
  for (const Job& job : jobs) {
    sample.latencies.insert(sample.latencies.end(), job.latencies.begin(), job.latencies.end());
    done += job.messages;
  }
  sample.rates.push_back(done / elapsed);
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

void Report(int threads, const Sample& dispatch, const Sample& bare) {
  const double d50 = Percentile(dispatch.latencies, 0.50) * 1000.0;
  const double d99 = Percentile(dispatch.latencies, 0.99) * 1000.0;
  const double dmax = Percentile(dispatch.latencies, 1.0) * 1000.0;
  const double b50 = Percentile(bare.latencies, 0.50) * 1000.0;
  const double b99 = Percentile(bare.latencies, 0.99) * 1000.0;
  const double bmax = Percentile(bare.latencies, 1.0) * 1000.0;
  std::printf("%d thread(s), %zu messages each side\n", threads, dispatch.latencies.size());
  std::printf("                                   p50 ms    p99 ms    max ms   messages/s\n");
  std::printf("  6 bare log lines (baseline)   %9.3f %9.3f %9.3f %12.0f\n", b50, b99, bmax,
              kova_bench::Median(bare.rates));
  std::printf("  wbs_on_message                %9.3f %9.3f %9.3f %12.0f\n", d50, d99, dmax,
              kova_bench::Median(dispatch.rates));
  std::printf("  ratio to baseline             %9.2f %9.2f %9.2f %12.2f", d50 / b50, d99 / b99,
              dmax / bmax, kova_bench::Median(dispatch.rates) / kova_bench::Median(bare.rates));
  if (threads > 1) std::printf("  (goal: p50 <= 1.0, p99 <= 1.5)");
  std::printf("\n");
}

}  // namespace

int main() {
  nolvex_double::Reset();
  nolvex_double::SetRecording(false);
  nolvex_double::SetBehaviour(nolvex_double::Entry::kDoCommand,
                              nolvex_double::Behaviour::Answer("{\"code\":0,\"msg\":\"ok\"}"));
  nolvex_double::UseVariant(nolvex_double::Variant::kFull);
  kova_ws_init();
  host_double::FakeServer server;
  server.SetClient(1234, "C:\\client\\app.exe");
  server.SetRecording(false);
  const std::vector<std::string> lines = SixLines();

  constexpr int kCounts = sizeof kThreadCounts / sizeof kThreadCounts[0];
  Sample dispatch[kCounts];
  Sample bare[kCounts];
  for (int round = 0; round < kRounds; ++round) {  // interleaved, so drift hits both alike
    for (int c = 0; c < kCounts; ++c) {
      Round(kThreadCounts[c], &server, lines, dispatch[c]);
      Round(kThreadCounts[c], nullptr, lines, bare[c]);
    }
  }
  std::printf("dispatch under concurrent clients: %d rounds of %d messages, 6 log lines each\n",
              kRounds, kMessagesPerRound);
  for (int c = 0; c < kCounts; ++c) Report(kThreadCounts[c], dispatch[c], bare[c]);
  return 0;
}
