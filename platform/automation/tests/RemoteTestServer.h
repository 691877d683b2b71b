// A test class served across processes: the test object plus an event source (OnItem with a
// by-reference DiscardIt, fired from Echo), its factory, and a server running on a thread of its own.
#pragma once

#include <atomic>
#include <thread>

#include "TestObject.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/Remote.h"

namespace automation_test {

// Echo fires OnItem(self, DiscardIt) to every sink first (stopping at a discard), then answers.
class EventTestObj final : public TestObj, public plat::IConnectionPointContainer {
 public:
  EventTestObj(vx::Ref<plat::ITypeInfo> info, std::atomic<int>* alive) : TestObj(std::move(info)), alive_(alive) {
    if (alive_) ++*alive_;
    points_.Add(kEventsIid, plat::SinkCheck::EventInterface, nullptr);
    onEcho = [this] {
      for (const auto& sink : plat::ConnectedSinks(*this, kEventsIid)) {
        vx::Variant discard = false;
        plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<ITestObj*>(this))}),
                                plat::DispArg::ByRef(discard)};
        plat::FireEventOnSink(sink.get(), kEventsIid, 201, args);
        lastDiscard = vx::VarToBool(discard);
        if (lastDiscard) break;
      }
    };
  }
  ~EventTestObj() override {
    if (alive_) --*alive_;
  }
  plat::HResult EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* p) override {
    return points_.EnumConnectionPoints(p);
  }
  plat::HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<plat::IConnectionPoint>* p) override {
    return points_.FindConnectionPoint(iid, p);
  }
  bool lastDiscard = false;

 private:
  std::atomic<int>* alive_;
  plat::ConnectionPoints points_{this};
};

class EventTestFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  EventTestFactory(vx::Ref<plat::ITypeInfo> info, std::atomic<int>* alive) : info_(std::move(info)), alive_(alive) {}
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    if (outer) return plat::CLASS_E_NOAGGREGATION;
    auto obj = vx::MakeRef<EventTestObj>(info_, alive_);
    *object = plat::QueryInterface(static_cast<ITestObj*>(obj.get()), iid);
    return *object ? plat::S_OK : plat::E_NOINTERFACE;
  }
  plat::HResult LockServer(bool) override { return plat::S_OK; }

 private:
  vx::Ref<plat::ITypeInfo> info_;
  std::atomic<int>* alive_;
};

// The server on a thread of its own; its counts are published after every poll.
class ServerThread {
 public:
  ServerThread(vx::Ref<plat::ITypeInfo> info, std::string folder, plat::AutomationServerOptions options = {}) {
    options.SocketFolder = std::move(folder);
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, info, options, &ready] {
      plat::AutomationServer server(options);
      server.SetOnRefused([this](const std::string&) { ++refused; });
      served = !server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(info, &alive));
      ready = true;
      while (!stop_) {
        server.PollOnce(5);
        clients = server.ClientCount();
        handles = server.HandleCount();
      }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServerThread() {
    stop_ = true;
    thread_.join();
  }
  // Waits (bounded) until the published counts are these.
  bool WaitFor(size_t wantClients, size_t wantHandles, int wantAlive) {
    for (int i = 0; i < 2000; ++i) {
      if (clients == wantClients && handles == wantHandles && alive == wantAlive) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::atomic<bool> served{false};
  std::atomic<size_t> clients{0};
  std::atomic<size_t> handles{0};
  std::atomic<int> alive{0};
  std::atomic<int> refused{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace automation_test
