// Peak memory of saving one large request: a finished upload of 1 GiB (an octet-stream body; the
// response is small), saved as a native log, a compact and a full XML log. The log writers stream
// what they write, so the peak is the request's own bytes plus a bounded amount.
//
// Counters (MB, 10^6 bytes): "request_MB", what the process holds with the request built (resident);
// "peak_MB", the process's peak resident size during the save alone (the kernel's high-water mark is
// reset just before it); "over_request_MB", the difference: what saving added at its peak. Run one
// format at a time (--benchmark_filter=BM_SaveLargeRequest/1) on a machine with 4 GB free.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cv/LogFiles.h"
#include "vx/IntfList.h"
#include "vxtest/TempDir.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace {

constexpr int64_t kBodyBytes = int64_t{1} << 30;

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusMB(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) * 1024 / 1e6;
  return 0;
}

// Resets the peak resident size to the present one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

vx::Ref<wi::IwiRequest> LargeUpload() {
  auto r = wi::NewRequest(true);
  r->SetOR_Verb("POST");
  r->SetURL("http://example.test/upload");
  r->SetOR_ObjectName("/upload");
  r->AppendSocketSend(
      "POST /upload HTTP/1.1\r\nHost: example.test\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(kBodyBytes) + "\r\n\r\n");
  const std::string slice(1 << 20, 'u');
  for (int64_t at = 0; at < kBodyBytes; at += static_cast<int64_t>(slice.size())) r->AppendSocketSend(slice);
  r->SetSR_OptionalLength(static_cast<uint32_t>(kBodyBytes));
  r->AppendSocketRecv("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  r->SetSR_Result(true);
  return r;
}

void BM_SaveLargeRequest(benchmark::State& state) {
  wi::InitModel();
  wi::RegisterXMLLog();
  wi::SetIsIEAddon(false);
  const auto format = static_cast<uint8_t>(state.range(0));
  state.SetLabel(format == cv::lfNativeLog ? "native" : format == cv::lfCompactXMLLog ? "compact XML" : "full XML");
  vxtest::TempDir dir;
  const std::string file = dir.File("large.log");
  double request = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    list->Add(LargeUpload());
    request = StatusMB("VmRSS");
    ResetPeak();
    state.ResumeTiming();
    if (!cv::ExportRequests(list.get(), format, file)) state.SkipWithError("not saved");
    state.PauseTiming();
    peak = StatusMB("VmHWM");
    ::unlink(file.c_str());
    state.ResumeTiming();
  }
  state.counters["request_MB"] = request;
  state.counters["peak_MB"] = peak;
  state.counters["over_request_MB"] = peak - request;
}
BENCHMARK(BM_SaveLargeRequest)
    ->Arg(cv::lfNativeLog)
    ->Arg(cv::lfCompactXMLLog)
    ->Arg(cv::lfFullXMLLog)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
