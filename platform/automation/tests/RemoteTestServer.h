// A test class served across processes: the test object plus an event source (OnItem with a
// by-reference DiscardIt, fired from Echo), its factory, and a server running on a thread of its own.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "../src/RemoteWire.h"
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

// A client that speaks the wire by hand: what a hostile or careless script can send.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends every byte (waits while the server reads them); false when the server is gone.
  bool SendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Send(const plat::remote::Json& message) { return SendBytes(plat::remote::EncodeFrame(message)); }
  // The next message, waiting up to timeoutMs for each piece; nothing when the server closed the
  // connection or said nothing in time.
  std::optional<plat::remote::Json> Read(int timeoutMs = 20000) {
    for (;;) {
      std::error_code error;
      if (auto frame = reader_.Next(error)) return plat::remote::Json::parse(*frame);
      if (error || !Fill(timeoutMs)) return std::nullopt;
    }
  }
  // Reads (and forgets) until the server closes the connection; false when it stays open for
  // timeoutMs with nothing to read.
  bool WaitClosed(int timeoutMs = 20000, size_t* bytesRead = nullptr) {
    for (;;) {
      const size_t before = reader_.Buffered();
      if (!Fill(timeoutMs)) return closed_;
      if (bytesRead) *bytesRead += reader_.Buffered() - before;
      reader_ = plat::remote::FrameReader();
    }
  }

 private:
  // Reads once; false at end of stream, on an error or after timeoutMs of silence.
  bool Fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    reader_.Append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  plat::remote::FrameReader reader_;
};

}  // namespace automation_test
