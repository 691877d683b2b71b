// The capture pipeline's ceiling: writing and reading capture messages that carry 1 KB of socket data
// (the records' interface, and the field-by-field encoding the hook library's host thread does into
// a block it reuses). Baseline in the same run: copying the same number of message bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "vx/MemStreams.h"
#include "wi/CaptureMessage.h"
#include "wi/DLLNotifyParams.h"
#include "wi/Model.h"
#include "wi/Notify.h"

namespace {

// One notification carrying 1 KB of socket data; every benchmark below writes, reads or copies the
// message built from it.
vx::Ref<wi::IwiNotify> SampleNotify() {
  // Called before NewNotify and NewDLLNotifyParams create model objects.
  wi::InitModel();
  auto n = wi::NewNotify();
  n->SetProcessName("curl[4242]");
  n->SetNotifyType(wi::ntRequestNotify);
  n->SetRequestGUID("{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}");
  n->SetTimeStamp(123456);
  auto p = wi::NewDLLNotifyParams();
  p->SetSocketHandle(7);
  p->SetLocalAddress("127.0.0.1:40000");
  p->SetRemoteAddress("127.0.0.1:8080");
  p->SetSocketDataSize(1024);
  auto data = vx::NewMemStream();
  data->WriteString(std::string(1024, 'x'));
  p->SetData(data);
  n->SetNotifyParams(p);
  return n;
}

void BM_CaptureMessageWrite(benchmark::State& state) {
  auto n = SampleNotify();
  size_t bytes = 0;
  for (auto _ : state) {
    // A new string is made each iteration, so the write timing includes allocating the message.
    std::string m = wi::WriteCaptureMessage(n.get());
    bytes += m.size();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  // The total is built from the real message sizes, not from a fixed estimate.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CaptureMessageRead(benchmark::State& state) {
  // The message is written once, outside the loop, so only reading is timed.
  const std::string m = wi::WriteCaptureMessage(SampleNotify().get());
  for (auto _ : state) benchmark::DoNotOptimize(wi::ReadCaptureMessage(m));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
}

// Uses the same field values as SampleNotify, set directly on TCaptureFields and encoded into one
// 4096-byte block reused every iteration; the returned byte counts are summed.
void BM_CaptureMessageEncodeInPlace(benchmark::State& state) {
  const std::string data(1024, 'x');
  wi::TCaptureFields f;
  f.ProcessName = "curl[4242]";
  f.NotifyType = wi::ntRequestNotify;
  f.RequestGUID = "{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}";
  f.TimeStamp = 123456;
  f.HasParams = true;
  f.SocketHandle = 7;
  f.LocalAddress = "127.0.0.1:40000";
  f.RemoteAddress = "127.0.0.1:8080";
  f.SocketDataSize = 1024;
  f.HasData = true;
  f.Data = data;
  std::vector<char> block(4096);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes += wi::EncodeCaptureMessage(f, block.data(), block.size());
    // Makes the writes into block count as observable, so the encoding is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Copies exactly the bytes WriteCaptureMessage produces for the sample.
void BM_CaptureMessageMemcpyBaseline(benchmark::State& state) {
  const std::string m = wi::WriteCaptureMessage(SampleNotify().get());
  std::vector<char> out(m.size());
  for (auto _ : state) {
    std::memcpy(out.data(), m.data(), m.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
}

// A fixed 1,000,000 iterations each, so all four run the same number of messages.
BENCHMARK(BM_CaptureMessageWrite)->Iterations(1000000);
BENCHMARK(BM_CaptureMessageRead)->Iterations(1000000);
BENCHMARK(BM_CaptureMessageEncodeInPlace)->Iterations(1000000);
BENCHMARK(BM_CaptureMessageMemcpyBaseline)->Iterations(1000000);

}  // namespace
