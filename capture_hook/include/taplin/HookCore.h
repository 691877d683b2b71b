// The capture decisions the hook wrappers call, written against HookPlatform so that they run the
// same in a host process and in the tests.
//
// Threading: every member may be called from any host thread at once. The wrappers call them with
// the thread's `busy` flag set, after the real call, and never while the same thread is already in
// here (a signal handler interrupting this code only passes through).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "taplin/FdClasses.h"
#include "taplin/HookPlatform.h"
#include "taplin/SocketMgr.h"
#include "taplin/ThreadState.h"
#include "taplin/TimingInfoMgr.h"

namespace taplin {

class THookCore {
 public:
  explicit THookCore(HookPlatform& platform) : platform_(platform) {}
  THookCore(const THookCore&) = delete;
  THookCore& operator=(const THookCore&) = delete;

  HookPlatform& Platform() noexcept { return platform_; }
  TwiDLLSocketMgr& SocketMgr() noexcept { return sockets_; }
  TwiSocketTimingInfoMgr& TimingInfoMgr() noexcept { return timing_; }
  TFdClassTable& FdClasses() noexcept { return classes_; }

  // Whether fd is a TCP stream socket: the cached class, the system asked on first use.
  bool IsTCPSocket(int fd) noexcept;

  // A name lookup starts: the lookup tick of the thread is cleared; answers the entry tick.
  uint32_t BeforeLookup(TSocketThreadState& ts) noexcept;
  // It ended: a successful lookup leaves its entry tick for the thread's next connect.
  static void AfterLookup(TSocketThreadState& ts, uint32_t entryTick, bool succeeded) noexcept;

  // After a connect on fd to addr (also a sendto with MSG_FASTOPEN). A connection of a TCP socket
  // that was made or is under way (result 0, or -1 with EINPROGRESS) starts afresh: the
  // descriptor's registry, timing and address entries go, its connect tick and the thread's lookup
  // tick are recorded (the lookup tick is consumed), and both ends' addresses are kept for its
  // notifications. Anything else (a failed connect, a Unix or UDP socket) records nothing.
  void AfterConnect(TSocketThreadState& ts, int fd, const void* addr, unsigned addrLength, uint32_t entryTick,
                    int result, int error);

  // Notifications are sent only while capturing (the load routine turns it on in processes that
  // are not excluded; nothing turns it off).
  void SetCapturing(bool value) noexcept { capturing_ = value; }
  bool IsCapturing() const noexcept { return capturing_; }

  // Builds one socket notification of the socket's current request and posts it. Nothing when the
  // socket has no request identity (answers false). data may be null: no data stream at all.
  // Sends carry both ends' addresses, the connect and lookup ticks of the first send after a
  // connect, the thread's send start tick (consumed) and the tick now; receives the thread's
  // receive start tick (consumed) and the tick now + 1. Raises what allocation raises.
  bool DLL_NotifyIPCMsgs(TSocketThreadState& ts, int socket, uint8_t event, const void* data, size_t length,
                         uint32_t size, bool secure);
  // Stamps the notification (thread, time) and posts it, when capturing.
  void SendNotifyIPCMsg(TSocketThreadState& ts, TPendingNotify&& n);

  // After a send on socket that moved the `length` bytes at data (the call's result, not the
  // length asked for: a partial write reports what went). The thread's pending TLS plaintext, when
  // it fits, stands for the bytes (a secure send). A request line starts a new request identity;
  // bytes of the current request are reported; anything else (not TCP, no request, a change
  // between plain and TLS) is not. A connection that starts with the HTTP/2 preface is never
  // reported. The thread's pending plaintext is cleared in every case.
  void AfterSocketSend(TSocketThreadState& ts, int socket, const char* data, size_t length);
  // After a receive on socket that returned the `length` bytes at data: bytes of a plain request
  // are reported; for a secure one the raw count waits for the plaintext.
  void AfterSocketRecv(TSocketThreadState& ts, int socket, const char* data, size_t length);

  // The descriptor is closed or replaced: its class, registry and timing entries go.
  void ForgetFd(int fd);
  // The same for every descriptor in [first, last].
  void ForgetRange(unsigned first, unsigned last);

  // fork: called from the fork handlers. The child starts with empty registries (the connections
  // it inherited belong to the parent's requests); the class cache stays valid, descriptors are
  // inherited.
  void PrepareFork();
  void ParentAfterFork();
  void ChildAfterFork();

 private:
  HookPlatform& platform_;
  TwiDLLSocketMgr sockets_;
  TwiSocketTimingInfoMgr timing_;
  TFdClassTable classes_;
  struct TAddresses {
    std::string Local, Remote;
  };
  TFdMap<TAddresses> addresses_;
  bool capturing_ = false;
  std::string exeName_;  // asked on first use
};

}  // namespace taplin
