// The capture decisions the hook wrappers call, written against HookPlatform so that they run the
// same in a host process and in the tests.
//
// Threading: every member may be called from any host thread at once. The wrappers call them with
// the thread's `busy` flag set, after the real call, and never while the same thread is already in
// here (a signal handler interrupting this code only passes through).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "taplin/FdClasses.h"
#include "taplin/HookPlatform.h"
#include "taplin/SocketMgr.h"
#include "taplin/ThreadState.h"
#include "taplin/TimingInfoMgr.h"

namespace taplin {

// The library's request translation: one instance holds the entries the hook wrappers call.
class TwiRequestTrans {
 public:
  // classes: the descriptor class cache to keep (the hook library's process-wide one, which its
  // wrappers read before any core exists); null: one of its own.
  explicit TwiRequestTrans(HookPlatform& platform, TFdClassTable* classes = nullptr)
      : platform_(platform),
        ownClasses_(classes ? nullptr : std::make_unique<TFdClassTable>()),
        classes_(classes ? *classes : *ownClasses_) {}
  TwiRequestTrans(const TwiRequestTrans&) = delete;
  TwiRequestTrans& operator=(const TwiRequestTrans&) = delete;

  HookPlatform& Platform() noexcept { return platform_; }
  TwiDLLSocketMgr& SocketMgr() noexcept { return sockets_; }
  TwiSocketTimingInfoMgr& TimingInfoMgr() noexcept { return timing_; }
  TFdClassTable& FdClasses() noexcept { return classes_; }

  // The socket's own and its peer's end as text ("a.b.c.d:port", "[v6]:port"); ":0" for an end
  // whose query failed.
  void GetSocketAddresses(int socket, road::TAddressText& local, road::TAddressText& remote);

  // Whether fd is a TCP stream socket: the cached class, the system asked on first use.
  bool IsTCPSocket(int fd) noexcept;

  // A name lookup starts: the lookup tick of the thread is cleared; answers the entry tick. (Needs
  // no core: the hook library records lookups before capture has started.)
  static uint32_t BeforeLookup(TSocketThreadState& ts, HookPlatform& platform) noexcept;
  uint32_t BeforeLookup(TSocketThreadState& ts) noexcept { return BeforeLookup(ts, platform_); }
  // It ended: a successful lookup leaves its entry tick for the thread's next connect.
  static void AfterLookup(TSocketThreadState& ts, uint32_t entryTick, bool succeeded) noexcept;

  // After a connect on fd to addr (also a sendto with MSG_FASTOPEN). A connection of a TCP socket
  // that was made or is under way (result 0, or -1 with EINPROGRESS) starts afresh: the
  // descriptor's registry, timing and address entries go, its connect tick and the thread's lookup
  // tick are recorded (the lookup tick is consumed), and both ends' addresses are kept for its
  // notifications. Anything else (a failed connect, a Unix or UDP socket) records nothing.
  void AfterConnect(TSocketThreadState& ts, int fd, const void* addr, unsigned addrLength, uint32_t entryTick,
                    int result, int error);
  // The class of a socket socket(domain, type, protocol) made: Tcp for an IPv4 or IPv6 stream of
  // TCP (or MPTCP), Other for any other.
  static FdClass NewSocketClass(int domain, int type, int protocol) noexcept;
  // Whether such a connect reached the network: made or under way, to an IPv4 or IPv6 address.
  static bool ConnectsOverNetwork(const void* addr, unsigned addrLength, int result, int error) noexcept;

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

  // ---- TLS libraries (OpenSSL, GnuTLS) ------------------------------------------------------------
  //
  // The plaintext of a TLS read or write is reported after the call, with the call's result as its
  // length; the ciphertext the TLS library moves through the socket calls inside it is only counted
  // (the wire size of the notification). The socket of a TLS object: the descriptor the TLS library
  // names for it, else the one learned for the object earlier, else the first TCP socket a call
  // inside touched. A write that named no descriptor and moved nothing itself (a memory transport
  // whose bytes the host sends itself) leaves its plaintext waiting on the thread for the host's
  // send, which gives the wire size; reads of an object with no known socket pair with the thread's
  // last secure receive. A write made inside a read (a host writing from a callback of the read) is
  // a call of its own; other TLS calls inside a TLS call only pass through.

  // Whether the thread is inside a TLS or NSPR call, whose socket calls move ciphertext.
  static bool InsideSecureCall(const TSocketThreadState& ts) noexcept {
    return ts.tls.object || ts.InsidePRWrite || ts.InsidePRRead;
  }
  // A socket call inside such a call moved `moved` bytes on the TCP socket fd: counted, not reported.
  static void CountInnerCall(TSocketThreadState& ts, int fd, bool send, size_t moved) noexcept;

  // A TLS read or write on object starts on the thread (the wrappers do not start one inside another).
  void BeforeTlsCall(TSocketThreadState& ts, const void* object, bool send) noexcept;
  // Ends the thread's TLS call and hands its record back.
  static TTlsCall EndTlsCall(TSocketThreadState& ts) noexcept;
  // After the call: `length` plaintext bytes went (0: the call failed or moved none). objectFd is
  // the descriptor the TLS library names for the object (-1: none).
  void AfterTlsWrite(TSocketThreadState& ts, const TTlsCall& call, int objectFd, const char* plaintext, size_t length);
  void AfterTlsRead(TSocketThreadState& ts, const TTlsCall& call, int objectFd, const char* plaintext, size_t length);
  // The TLS object is freed: its link goes.
  void ForgetTlsObject(TSocketThreadState& ts, const void* object);
  // The socket learned for a TLS object, or -1.
  int TlsObjectSocket(const void* object) const;

  // Plaintext of a TLS object with no known socket or a memory transport: it waits in the thread's
  // buffer, and the next send of the thread (of the object's socket, once known) carries it and
  // links the object to that send's socket.
  void BeforeEncryptMessage(TSocketThreadState& ts, const void* object, const char* plaintext, size_t length);
  // A socket send inside a TLS call on the object whose plaintext waits on the thread (a write made
  // from inside a read, the host then sending that write's records): the host's own send, reported
  // with the plaintext, not ciphertext of the enclosing call.
  static bool HostSendsWaitingPlaintext(const TSocketThreadState& ts) noexcept;
  // Plaintext read from a TLS object with no known socket: reported on the thread's pending secure
  // socket, with the raw bytes received there as its wire size.
  void AfterDecryptMessage(TSocketThreadState& ts, const char* plaintext, size_t length);

  // ---- NSPR -----------------------------------------------------------------------------------
  //
  // socket is the native descriptor under the NSPR descriptor, layered whether that descriptor is
  // a layered one (the SSL layer); result what PR_Read/PR_Write returned, rawCount what the socket
  // calls inside moved.
  bool IsNSPRSecureSocket(bool layered, int socket) noexcept { return layered && IsTCPSocket(socket); }
  void AfterPRRead(TSocketThreadState& ts, int socket, const char* buf, int32_t result, uint32_t rawCount);
  void AfterPRWrite(TSocketThreadState& ts, int socket, bool layered, const char* buf, int32_t result,
                    uint32_t rawCount);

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
  std::unique_ptr<TFdClassTable> ownClasses_;
  TFdClassTable& classes_;
  struct TAddresses {
    road::TAddressText Local, Remote;
  };
  TFdMap<TAddresses> addresses_;
  // A TLS object's socket, and raw bytes its failed calls moved (added to its next report).
  struct TTlsLink {
    int fd = -1;
    uint32_t pendingSent = 0, pendingReceived = 0;
  };
  TFdMap<TTlsLink, const void*> tlsLinks_;
  // The socket a TLS call's bytes belong to (learning it for the object), or -1.
  int TlsSocket(const TTlsCall& call, int objectFd);
  // Another object's plaintext is about to wait on the thread: the one waiting now is reported on
  // its object's socket with no wire size (its send never came here), or dropped.
  void ReportWaitingPlaintext(TSocketThreadState& ts);
  // Steps 2 to 6 of a send: bytes (plaintext when secure) of socket, size on the wire.
  void ReportSend(TSocketThreadState& ts, int socket, std::string_view bytes, uint32_t size, bool secure);
  bool capturing_ = false;
  std::string exeName_;  // asked on first use
};

// The name the library's own code uses for it.
using THookCore = TwiRequestTrans;

}  // namespace taplin
