// Automation across the socket: one late-bound call's round trip from a client to a server on
// another thread, against the floor of the same Invoke in process; and events (calls from the
// server into one client sink) per second. Compare the rates of the two pairs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "plat/automation/Remote.h"

namespace {

using namespace plat;

constexpr vx::Guid kClsid = vx::Guid::Parse("{3E4F5A6B-7C8D-4E9F-A0B1-C2D3E4F5A6B7}");
constexpr vx::Guid kIid = vx::Guid::Parse("{3E4F5A6B-7C8D-4E9F-A0B1-C2D3E4F5A6B8}");

// The served object: dispid 1 answers its argument; dispid 2 (sink, n) calls the sink n times.
vx::Ref<DispatchSink> ServedObject() {
  return vx::MakeRef<DispatchSink>(kIid, [](DispId id, uint16_t, const DispParams& p, vx::Variant* result) {
    if (id == 2) {
      auto sink = vx::Query<IDispatch>(p.Args[0].Value().Intf());
      const int32_t n = vx::VarToInt32(p.Args[1].Value());
      for (int32_t i = 0; i < n && sink; ++i) {
        DispArg args[] = {i};
        if (Failed(sink->Invoke(201, DISPATCH_METHOD, DispParams{args, {}}, nullptr, nullptr, nullptr))) break;
      }
      return S_OK;
    }
    if (result && !p.Args.empty()) *result = p.Args[0].Value();
    return S_OK;
  });
}

class Factory final : public vx::TInterfacedObject, public IClassFactory {
 public:
  HResult CreateInstance(vx::IInterface*, const vx::Guid&, vx::Ref<vx::IInterface>* object) override {
    *object = vx::Ref<vx::IInterface>(static_cast<IDispatch*>(ServedObject().get()));
    return S_OK;
  }
  HResult LockServer(bool) override { return S_OK; }
};

// A server on its own thread in a private folder, and one client object of it.
class RemoteFixture {
 public:
  RemoteFixture() {
    char pattern[] = "/tmp/ombrix-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, &ready] {
      AutomationServerOptions options;
      options.SocketFolder = folder_ + "/s";
      AutomationServer server(options);
      server.ServeClass(kClsid, vx::MakeRef<Factory>());
      ready = true;
      while (!stop_) server.PollOnce(10);
    });
    while (!ready) std::this_thread::yield();
    AutomationClientOptions options;
    options.SocketFolder = folder_ + "/s";
    vx::Ref<IClassFactory> factory;
    if (Succeeded(ConnectToClassServer(kClsid, options, &factory))) {
      vx::Ref<vx::IInterface> object;
      factory->CreateInstance(nullptr, IDispatch::IID, &object);
      remote = vx::Query<IDispatch>(object);
    }
  }
  ~RemoteFixture() {
    remote = nullptr;
    stop_ = true;
    thread_.join();
    std::filesystem::remove_all(folder_);
  }
  vx::Ref<IDispatch> remote;

 private:
  std::string folder_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_InvokeInProcess(benchmark::State& state) {
  auto object = ServedObject();
  for (auto _ : state) {
    DispArg args[] = {int32_t{42}};
    vx::Variant result;
    object->Invoke(1, DISPATCH_METHOD, DispParams{args, {}}, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeInProcess);

void BM_InvokeAcrossSocket(benchmark::State& state) {
  RemoteFixture f;
  if (!f.remote) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    DispArg args[] = {int32_t{42}};
    vx::Variant result;
    f.remote->Invoke(1, DISPATCH_METHOD, DispParams{args, {}}, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeAcrossSocket)->UseRealTime();

// Events to one sink: the server calls the client's sink 1000 times per client call.
void BM_EventsToOneSink(benchmark::State& state) {
  RemoteFixture f;
  if (!f.remote) {
    state.SkipWithError("no server");
    return;
  }
  int64_t seen = 0;
  auto sink = vx::MakeRef<DispatchSink>(kIid, [&](DispId, uint16_t, const DispParams&, vx::Variant*) {
    ++seen;
    return S_OK;
  });
  constexpr int32_t kEvents = 1000;
  for (auto _ : state) {
    DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<IDispatch*>(sink.get()))}),
                      kEvents};
    f.remote->Invoke(2, DISPATCH_METHOD, DispParams{args, {}}, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(seen);
}
BENCHMARK(BM_EventsToOneSink)->UseRealTime();

}  // namespace
