// One automation connection (internal): both ends' handle tables, calls that wait while serving,
// and the serving of the peer's requests.
//
// Invariants (one thread uses a channel at a time):
// - exports_ holds every object handed to the peer with how often it was handed; the peer's release
//   messages count down, and a handle whose count reaches 0 is gone for good (never reused).
// - imports_ maps the peer's handles to our live proxies (not counted: a proxy removes itself when
//   it dies and sends the peer a release of every time it was handed to us).
// - advices_ are the event connections the peer made on our objects; they and every export are
//   released when the channel closes, however deep in nested calls that happens.
// - A channel is never freed while a frame of it is on the stack: every entry point holds a
//   shared_ptr to it.
// - Sending never waits: what the socket does not take now waits in outbox_ (in order) and goes
//   when the socket is writable (the owner's loop calls Flush, a waiting call flushes itself). A
//   peer that leaves more than maxUnsent_ bytes unread is dropped, so one script that stops reading
//   holds neither the server nor its memory.
// - Only answers this end waits for are kept (answers_ holds at most one per waiting call), and at
//   most kMaxDeferred fresh requests wait for a call to end; a peer that sends more is dropped.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "RemoteWire.h"
#include "plat/automation/Remote.h"

namespace plat::remote {

class RemoteProxy;

class Channel final : public std::enable_shared_from_this<Channel>, public ObjectTable {
 public:
  // Fresh requests that may wait for the end of a call.
  static constexpr size_t kMaxDeferred = 1024;
  // Output a peer may leave unread: room for a whole frame while the previous one is still going.
  static constexpr size_t kDefaultMaxUnsent = 2 * (kMaxFrame + 4);

  // callTimeout 0: a call waits as long as the peer lives.
  Channel(UniqueFd fd, std::chrono::milliseconds callTimeout, size_t maxUnsent = kDefaultMaxUnsent);
  ~Channel() override;

  int Fd() const { return fd_.Get(); }
  bool Closed() const { return closed_; }

  // Server side: makes the object a `create` asks for.
  std::function<HResult(const vx::Guid& clsid, vx::Ref<vx::IInterface>* object)> Create;
  // Runs once when the channel closes, before its descriptor is closed.
  std::function<void(Channel&)> OnClose;
  // Runs when a call returns with more of the peer's messages already read (or fresh requests held
  // back during it): the socket will not turn readable for them, so the owner must serve them
  // (ServeBuffered) from its loop.
  std::function<void(Channel&)> OnMessagesLeft;
  // Runs with true when output starts waiting for the socket to turn writable, with false when it
  // all went (or the channel closes): the owner's loop then calls Flush when the socket is writable.
  std::function<void(Channel&, bool waiting)> OnOutputWaiting;

  // Sends the request and waits for its answer, serving the peer's requests meanwhile. Answers the
  // answer message (which may hold "error"); raises EOleError(RPC_E_DISCONNECTED) when the
  // connection is or gets closed (also after the call time-out, which closes it).
  Json Call(Json request);
  // Sends a message that gets no answer; nothing happens on a closed channel.
  void Notify(const Json& message);
  // Serves incoming messages for up to timeoutMs or until stop() answers true (checked after each
  // message); false when the channel is closed. The socket is read at least once, even with no
  // time left (timeoutMs 0 serves what has arrived without waiting).
  bool Pump(int timeoutMs, const std::function<bool()>& stop);
  // Reads what the socket holds now without waiting and serves every whole message.
  void ReadAvailable();
  // Serves every whole message already read.
  void ServeBuffered();
  // Closes the connection and releases everything the peer held.
  void Close();
  // Sends what waits without waiting; closes the channel when the socket failed.
  void Flush();
  // Bytes sent but not yet taken by the socket.
  size_t Unsent() const { return outbox_.size() - outStart_; }

  size_t ExportCount() const { return exports_.size(); }

  // A proxy dies: forget it and release its handle count at the peer.
  void ForgetProxy(int64_t handle, uint64_t count);

  // ObjectTable
  void PutObject(vx::IInterface* object, Json& into) override;
  vx::Ref<vx::IInterface> GetObject(const Json& value) override;

  // Serves one frame (a request or an answer). A frame that is not a JSON object closes the channel.
  void HandleFrame(const std::string& frame);

 private:
  struct Export {
    vx::Ref<vx::IInterface> Object;
    uint64_t Count = 0;
  };
  struct Advice {
    vx::Ref<IConnectionPoint> Point;
    vx::Guid Iid;
    uint32_t Cookie = 0;
  };

  Json Serve(const Json& request);
  Json ServeInvoke(const Json& request);
  Json ServeDescribe(const Json& request);
  vx::Ref<vx::IInterface> Exported(const Json& request);
  void Release(int64_t handle, uint64_t count);
  // Sends or queues the frame; false when the channel is (or got) closed.
  bool SendFrame(std::string_view frame);
  // Waits until the socket is readable (or closed) for up to timeoutMs (-1: no limit), sending
  // waiting output whenever the socket takes it; false on time-out.
  bool WaitReadable(int timeoutMs);
  void SetOutputWaiting(bool waiting);
  // Reads once without waiting; closes the channel at end of stream or on an error.
  void ReadOnce();
  // Serves the next held-back fresh request (outside calls) or whole buffered frame; false when
  // there is none.
  bool HandleBuffered();
  // Serves a request and sends its answer when one is wanted.
  void ServeRequest(const Json& message);

  UniqueFd fd_;
  std::chrono::milliseconds callTimeout_;
  size_t maxUnsent_;
  std::string outbox_;
  size_t outStart_ = 0;
  bool outputWaiting_ = false;
  FrameReader reader_;
  bool closed_ = false;
  int64_t nextId_ = 1;
  int64_t nextHandle_ = 1;
  std::unordered_map<int64_t, Export> exports_;
  std::unordered_map<vx::IInterface*, int64_t> exportIds_;
  std::unordered_map<int64_t, RemoteProxy*> imports_;
  std::vector<Advice> advices_;
  std::unordered_map<int64_t, Json> answers_;
  std::vector<int64_t> waiting_;  // ids of the calls of this end waiting for their answers
  std::deque<Json> deferred_;     // fresh requests that arrived while a call waited
};

// Makes the proxy of a channel's peer object.
vx::Ref<vx::IInterface> NewRemoteProxy(std::shared_ptr<Channel> channel, int64_t handle);

// The error record of a failure answer, set as the thread's record; answers its result code.
HResult TakeError(const Json& answer, ExcepInfo* excep = nullptr, uint32_t* argErr = nullptr);

}  // namespace plat::remote
