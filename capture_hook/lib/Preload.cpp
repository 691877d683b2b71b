// The interposed functions. Each one calls the next definition of its name with the caller's
// arguments and errno, returns that call's result and leaves the errno that call left, whatever
// the library did around it. Before the load routine has resolved the next definitions the
// wrappers go straight to the system call.
//
// Cost on the paths that are not sockets: one flag load and one byte of the descriptor class cache.
#include <fcntl.h>
#include <netdb.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "Library.h"
#include "vx/GenUtil.h"

#define TAPLIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace taplin::lib {
namespace {

enum class Way { Send, Receive };

// Whether a call on fd only goes to the next function: capture is off, or fd is not known as a TCP
// socket (its class is learned from the call that made it; one of unknown origin is not followed).
// Small enough to inline into every wrapper, whose call of the next function then becomes a jump:
// the whole cost on files, pipes and terminals.
inline bool PassThrough(int fd) noexcept {
  if (!active.load(std::memory_order_acquire)) return true;
  return fd >= 0 && fd < TFdClassTable::kSize && fdClasses.Get(fd) != FdClass::Tcp;
}

// What a data call moved, handed to the capture decisions: the first `result` bytes of a buffer or
// of a vector of buffers. Receives that only peek report nothing (the bytes come again).
struct Buffer {
  const void* data;
  int flags = 0;
  void Report(THookCore& c, TSocketThreadState& ts, int fd, Way way, size_t result) const {
    if (way == Way::Send)
      c.AfterSocketSend(ts, fd, static_cast<const char*>(data), result);
    else if (!(flags & MSG_PEEK))
      c.AfterSocketRecv(ts, fd, static_cast<const char*>(data), result);
  }
};
struct Vector {
  const iovec* iov;
  size_t count;
  int flags = 0;
  void Report(THookCore& c, TSocketThreadState& ts, int fd, Way way, size_t result) const {
    if (way == Way::Receive && (flags & MSG_PEEK)) return;
    if (count != 0 && iov[0].iov_len >= result) {  // all in the first buffer: reported in place
      Buffer{iov[0].iov_base, flags}.Report(c, ts, fd, way, result);
      return;
    }
    std::string bytes;
    bytes.reserve(result);
    for (size_t i = 0; i < count && bytes.size() < result; ++i)
      bytes.append(static_cast<const char*>(iov[i].iov_base), std::min(iov[i].iov_len, result - bytes.size()));
    if (way == Way::Send)
      c.AfterSocketSend(ts, fd, bytes.data(), bytes.size());
    else
      c.AfterSocketRecv(ts, fd, bytes.data(), bytes.size());
  }
};

// The buffers of a sendmsg or recvmsg: the header is the caller's and may be anything the kernel
// refuses (null, unmapped), so it is read only after the call succeeded.
struct Message {
  const msghdr* msg;
  int flags = 0;
  void Report(THookCore& c, TSocketThreadState& ts, int fd, Way way, size_t result) const {
    Vector{msg->msg_iov, msg->msg_iovlen, flags}.Report(c, ts, fd, way, result);
  }
};

// A call that moves bytes on fd, past the pass-through test. The first one on a TCP socket starts
// capture.
template <class Call, class Moved>
ssize_t DataCall(int fd, Way way, const Moved& moved, Call&& call) {
  if (!active.load(std::memory_order_acquire)) return call();
  const FdClass cls = fdClasses.Get(fd);
  if (cls != FdClass::Tcp && fd < TFdClassTable::kSize) return call();
  TSocketThreadState& ts = ThreadState();
  if (ts.busy || (cls == FdClass::Unknown && !IsTcp(fd))) return call();
  THookCore* c = CaptureCore();
  if (!c) return call();
  const int callerErrno = errno;
  // Inside a TLS or NSPR call the bytes are ciphertext: counted for that call, never reported, and
  // the call's own start tick stands.
  // A send of the records of a write made inside the read under way is the host's own send.
  const bool inner = THookCore::InsideSecureCall(ts) && !(way == Way::Send && THookCore::HostSendsWaitingPlaintext(ts));
  if (ts.sockDepth == 0 && !inner) (way == Way::Send ? ts.SendStartTick : ts.RecvStartTick) = c->Platform().Tick();
  ++ts.sockDepth;
  errno = callerErrno;
  const ssize_t result = call();
  const int callErrno = errno;
  --ts.sockDepth;
  if (result > 0 && ts.sockDepth == 0 && inner) {
    if (way == Way::Send || !(moved.flags & MSG_PEEK))
      THookCore::CountInnerCall(ts, fd, way == Way::Send, static_cast<size_t>(result));
  } else if (result > 0 && ts.sockDepth == 0) {
    Guarded(ts, way == Way::Send ? "TwiRequestTrans.AfterSocketSend:" : "TwiRequestTrans.AfterSocketRecv",
            [&] { moved.Report(*c, ts, fd, way, static_cast<size_t>(result)); });
  }
  errno = callErrno;
  return result;
}

// The slow path of a data call: the next function f (or, before it is known, the system call
// fallback) with the caller's arguments, fd first.
template <class Moved, class F, class Fallback, class... A>
[[gnu::noinline]] ssize_t SlowData(Way way, Moved moved, F f, Fallback fallback, int fd, A... a) {
  return DataCall(fd, way, moved, [&]() -> ssize_t { return f ? f(fd, a...) : fallback(fd, a...); });
}

// A call that connects fd to addr (connect, or a sendto with MSG_FASTOPEN). A connection over the
// network starts capture; one of a Unix socket (name services, D-Bus, X11) never does.
template <class Call>
auto ConnectCall(int fd, const sockaddr* addr, socklen_t addrLength, Call&& call) -> decltype(call()) {
  if (!active.load(std::memory_order_acquire)) return call();
  TSocketThreadState& ts = ThreadState();
  if (ts.busy) return call();
  const uint32_t entryTick = platform->Tick();
  const auto result = call();
  const int callErrno = errno;
  THookCore* c =
      THookCore::ConnectsOverNetwork(addr, addrLength, result < 0 ? -1 : 0, callErrno) ? CaptureCore() : nullptr;
  if (!c) {
    errno = callErrno;
    return result;
  }
  Guarded(ts, "ws2_ConnectHook:", [&] {
    c->AfterConnect(ts, fd, addr, addrLength, entryTick, result < 0 ? -1 : 0, callErrno);
    if (vx::TraceEnabled() && c->TimingInfoMgr().Exists(fd))
      vx::TraceFmt("TaplinV3: connect on %d at %u (lookup %u)", fd, c->TimingInfoMgr().GetConnectStart(fd),
                   c->TimingInfoMgr().GetDNSLookUpStart(fd));
  });
  errno = callErrno;
  return result;
}

// A name lookup; ok tells success from its result.
// (Capture need not have started: the thread only keeps the tick for its next connect.)
template <class Call, class Ok>
auto LookupCall(Call&& call, Ok&& ok) -> decltype(call()) {
  if (!active.load(std::memory_order_acquire)) return call();
  TSocketThreadState& ts = ThreadState();
  if (ts.busy) return call();
  const uint32_t entryTick = THookCore::BeforeLookup(ts, *platform);
  const auto result = call();
  THookCore::AfterLookup(ts, entryTick, ok(result));
  return result;
}

// fd is about to be closed or replaced. Its class goes; the core's entries of it too, when there is
// a core (before capture started there are none).
void BeforeClose(int fd) noexcept {
  if (!active.load(std::memory_order_acquire)) return;
  const FdClass cls = fdClasses.Get(fd);
  if (cls != FdClass::Tcp && fd >= 0 && fd < TFdClassTable::kSize) {
    if (cls != FdClass::Unknown) fdClasses.Set(fd, FdClass::Unknown);
    return;
  }
  THookCore* c = ActiveCore();
  TSocketThreadState& ts = ThreadState();
  // (busy: a signal handler interrupted our own code, whose registries may be locked)
  if (!c || ts.busy) {
    fdClasses.Reset(fd);
    return;
  }
  Guarded(ts, "close:", [&] { c->ForgetFd(fd); });
}

void BeforeCloseRange(unsigned first, unsigned last) noexcept {
  if (!active.load(std::memory_order_acquire)) return;
  THookCore* c = ActiveCore();
  TSocketThreadState& ts = ThreadState();
  if (!c || ts.busy) {
    fdClasses.ResetRange(first, last);
    return;
  }
  Guarded(ts, "close_range:", [&] { c->ForgetRange(first, last); });
}

// Runs op(nested) with the library's kept numbers held steady (a TKeptDescriptors::Use): no descriptor
// of ours is made or moved meanwhile, so a number op finds not to be ours cannot become ours before
// the host's call on it runs (else a host that closes or replaces a number it just saw open could
// take the descriptor the library made there a moment before keeping it). `nested`: a signal handler
// interrupted such a section of its own thread, which waits for the handler: nothing of ours may be
// moved then (the move would wait for that section).
template <class Op>
int WithNumbersSteady(Op&& op) noexcept {
  TSocketThreadState& ts = ThreadState();
  const bool nested = std::exchange(ts.holdingNumbers, true);
  int result;
  int error;
  {
    plat::TKeptDescriptors::Use use(keptDescriptors);
    result = op(nested);
    error = errno;
  }
  ts.holdingNumbers = nested;
  errno = error;
  return result;
}

// The host's dup2 or dup3 onto fd (`call` makes it): when fd is one of the library's own
// descriptors, ours moves to another number first, and the host's call takes the number as it
// asked. (From a signal handler that interrupted a section of its own thread that holds the numbers
// steady, ours is left to the host: the sender finds it gone.) Only while the library keeps
// descriptors in the process's table; otherwise the call goes straight through.
// A copy of from made at `made` (-1: none) by the host: it has from's class.
int Copied(int from, int made) noexcept {
  if (made >= 0) Made(made, fdClasses.Get(from));
  return made;
}

template <class Call>
int ReplaceNumber(int from, int fd, Call&& call) noexcept {
  if (!keptDescriptors.InUse()) {
    BeforeClose(fd);
    return Copied(from, call());
  }
  for (;;) {
    bool ours = false;
    const int result = WithNumbersSteady([&](bool nested) {
      if (keptDescriptors.Kept(fd) && !nested) {
        ours = true;
        return 0;
      }
      BeforeClose(fd);
      return Copied(from, call());
    });
    if (!ours) return result;
    const int saved = errno;
    keptDescriptors.MoveAside(fd);  // (then looked at again, with the numbers steady)
    errno = saved;
  }
}

// The host's fcntl(fd, F_DUPFD or F_DUPFD_CLOEXEC, from) (`call` makes it): the copy takes the
// number it takes without the library, the lowest free one from `from` on. A kept number of ours that
// lies below what the call made is moved aside first, as for a dup2 onto it, and the call is made
// again (the number it made first is closed: the host never saw it). From a signal handler that
// interrupted a section of its own thread that holds the numbers steady, ours stay where they are.
template <class Call>
int DuplicateFrom(int fd, long from, Call&& call) noexcept {
  if (!keptDescriptors.InUse() || from < 0) return Copied(fd, call());
  // (Each round moves one of ours out of the way; a few suffice.)
  for (unsigned round = 0;; ++round) {
    int inTheWay = -1;
    const int result = WithNumbersSteady([&](bool nested) {
      const int made = call();
      if (made <= from || nested || round > 2 * plat::TKeptDescriptors::kSlots) return made;
      int kept[plat::TKeptDescriptors::kSlots];
      if (keptDescriptors.Within(static_cast<unsigned>(from), static_cast<unsigned>(made - 1), kept) == 0) return made;
      inTheWay = kept[0];
      syscall(SYS_close, made);
      return -1;
    });
    if (inTheWay < 0) return Copied(fd, result);
    const int saved = errno;
    keptDescriptors.MoveAside(inTheWay);
    // Ours lives on at another number (or the library connects anew): the number it left is free
    // again, as it would be without the library. Where nothing moved, the call is made as it is.
    if (keptDescriptors.Kept(inTheWay))
      round = 2 * plat::TKeptDescriptors::kSlots + 1;
    else
      syscall(SYS_close, inTheWay);
    errno = saved;
  }
}

// Descriptors received with SCM_RIGHTS are of unknown origin: not followed, whatever their numbers
// were before. Read only after the call succeeded (the header is the caller's).
void Received(const msghdr* msg, ssize_t result) noexcept {
  if (result < 0 || !msg || msg->msg_controllen == 0 || !IsCapturing.load(std::memory_order_relaxed)) return;
  for (const cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(msg), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
      Made(fd, FdClass::Unknown);
    }
  }
}

// Closes first..last but the library's own descriptors among them: close(a, b) for each stretch
// around them (a single call when none lies inside, the usual case). 0, else -1 with the errno of
// the first stretch that failed. The numbers are held steady meanwhile, so that none of ours is made
// inside the range while the host's call runs.
template <class CloseStretch>
int CloseAroundKept(unsigned first, unsigned last, CloseStretch&& close) noexcept {
  return WithNumbersSteady([&](bool) {
    int error = 0;
    int kept[plat::TKeptDescriptors::kSlots];
    const size_t count = keptDescriptors.Within(first, last, kept);
    uint64_t from = first;
    auto stretch = [&](uint64_t a, uint64_t b) {
      if (a <= b && close(static_cast<unsigned>(a), static_cast<unsigned>(b)) != 0 && error == 0) error = errno;
    };
    for (size_t i = 0; i < count; ++i) {
      const auto ours = static_cast<uint64_t>(kept[i]);
      if (ours > from) stretch(from, ours - 1);
      from = ours + 1;
    }
    stretch(from, last);
    if (error == 0) return 0;
    errno = error;
    return -1;
  });
}

// close_range's stretch: the next function, else the system call.
int CloseStretch(unsigned first, unsigned last, int flags) noexcept {
  if (auto f = next.close_range.load(std::memory_order_acquire)) return f(first, last, flags);
  return static_cast<int>(syscall(SYS_close_range, first, last, flags));
}

}  // namespace
}  // namespace taplin::lib

using taplin::lib::next;
using taplin::lib::Way;
namespace tl = taplin::lib;

// ---- Bytes in and out ---------------------------------------------------------------------------
//
// Each wrapper tests PassThrough inline and jumps to the next function; everything else is out of
// line (SlowData), so the fast path takes no stack frame.

TAPLIN_EXPORT ssize_t read(int fd, void* buf, size_t n) {
  auto f = next.read.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n);
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf}, f, [](int fd, void* buf, size_t n) { return syscall(SYS_read, fd, buf, n); }, fd,
      buf, n);
}

TAPLIN_EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  auto f = next.__read_chk.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, buflen);
  if (!f && n > buflen) __chk_fail();
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf}, f,
      [](int fd, void* buf, size_t n, size_t) { return syscall(SYS_read, fd, buf, n); }, fd, buf, n, buflen);
}

TAPLIN_EXPORT ssize_t write(int fd, const void* buf, size_t n) {
  auto f = next.write.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n);
  return tl::SlowData(
      Way::Send, tl::Buffer{buf}, f, [](int fd, const void* buf, size_t n) { return syscall(SYS_write, fd, buf, n); },
      fd, buf, n);
}

TAPLIN_EXPORT ssize_t readv(int fd, const iovec* iov, int count) {
  auto f = next.readv.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, iov, count);
  return tl::SlowData(
      Way::Receive, tl::Vector{iov, static_cast<size_t>(count < 0 ? 0 : count)}, f,
      [](int fd, const iovec* iov, int count) { return syscall(SYS_readv, fd, iov, count); }, fd, iov, count);
}

TAPLIN_EXPORT ssize_t writev(int fd, const iovec* iov, int count) {
  auto f = next.writev.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, iov, count);
  return tl::SlowData(
      Way::Send, tl::Vector{iov, static_cast<size_t>(count < 0 ? 0 : count)}, f,
      [](int fd, const iovec* iov, int count) { return syscall(SYS_writev, fd, iov, count); }, fd, iov, count);
}

TAPLIN_EXPORT ssize_t send(int fd, const void* buf, size_t n, int flags) {
  auto f = next.send.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, flags);
  return tl::SlowData(
      Way::Send, tl::Buffer{buf}, f,
      [](int fd, const void* buf, size_t n, int flags) { return syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0); },
      fd, buf, n, flags);
}

TAPLIN_EXPORT ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t tolen) {
  auto f = next.sendto.load(std::memory_order_acquire);
  const bool fastOpen = (flags & MSG_FASTOPEN) && to;
  if (f && !fastOpen && tl::PassThrough(fd)) return f(fd, buf, n, flags, to, tolen);
  auto data = [&] {
    return tl::SlowData(
        Way::Send, tl::Buffer{buf}, f,
        [](int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t tolen) {
          return syscall(SYS_sendto, fd, buf, n, flags, to, tolen);
        },
        fd, buf, n, flags, to, tolen);
  };
  // TCP Fast Open: the first send makes the connection.
  if (fastOpen) return tl::ConnectCall(fd, to, tolen, data);
  return data();
}

TAPLIN_EXPORT ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  auto f = next.sendmsg.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, msg, flags);
  return tl::SlowData(
      Way::Send, tl::Message{msg}, f,
      [](int fd, const msghdr* msg, int flags) { return syscall(SYS_sendmsg, fd, msg, flags); }, fd, msg, flags);
}

TAPLIN_EXPORT ssize_t recv(int fd, void* buf, size_t n, int flags) {
  auto f = next.recv.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, flags);
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf, flags}, f,
      [](int fd, void* buf, size_t n, int flags) { return syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr); },
      fd, buf, n, flags);
}

TAPLIN_EXPORT ssize_t __recv_chk(int fd, void* buf, size_t n, size_t buflen, int flags) {
  auto f = next.__recv_chk.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, buflen, flags);
  if (!f && n > buflen) __chk_fail();
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf, flags}, f,
      [](int fd, void* buf, size_t n, size_t, int flags) {
        return syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr);
      },
      fd, buf, n, buflen, flags);
}

TAPLIN_EXPORT ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* fromlen) {
  auto f = next.recvfrom.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, flags, from, fromlen);
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf, flags}, f,
      [](int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* fromlen) {
        return syscall(SYS_recvfrom, fd, buf, n, flags, from, fromlen);
      },
      fd, buf, n, flags, from, fromlen);
}

TAPLIN_EXPORT ssize_t __recvfrom_chk(int fd, void* buf, size_t n, size_t buflen, int flags, sockaddr* from,
                                     socklen_t* fromlen) {
  auto f = next.__recvfrom_chk.load(std::memory_order_acquire);
  if (f && tl::PassThrough(fd)) return f(fd, buf, n, buflen, flags, from, fromlen);
  if (!f && n > buflen) __chk_fail();
  return tl::SlowData(
      Way::Receive, tl::Buffer{buf, flags}, f,
      [](int fd, void* buf, size_t n, size_t, int flags, sockaddr* from, socklen_t* fromlen) {
        return syscall(SYS_recvfrom, fd, buf, n, flags, from, fromlen);
      },
      fd, buf, n, buflen, flags, from, fromlen);
}

TAPLIN_EXPORT ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  auto f = next.recvmsg.load(std::memory_order_acquire);
  ssize_t result;
  if (f && tl::PassThrough(fd)) {
    result = f(fd, msg, flags);
  } else {
    result = tl::SlowData(
        Way::Receive, tl::Message{msg, flags}, f,
        [](int fd, msghdr* msg, int flags) { return syscall(SYS_recvmsg, fd, msg, flags); }, fd, msg, flags);
  }
  tl::Received(msg, result);
  return result;
}

// ---- Connections and descriptors ----------------------------------------------------------------

TAPLIN_EXPORT int connect(int fd, const sockaddr* addr, socklen_t len) {
  auto f = next.connect.load(std::memory_order_acquire);
  return tl::ConnectCall(fd, addr, len,
                         [&] { return f ? f(fd, addr, len) : static_cast<int>(syscall(SYS_connect, fd, addr, len)); });
}

// ---- Where descriptors come from ----------------------------------------------------------------
//
// A descriptor's class is learned from the call that made it, never asked of the system on the
// host's thread: a sandbox's seccomp filter may end the process for a call the host itself never
// makes (getsockopt, for one). Each wrapper only records what the call made; results and errno are
// the call's.

TAPLIN_EXPORT int socket(int domain, int type, int protocol) {
  auto f = next.socket.load(std::memory_order_acquire);
  const int fd = f ? f(domain, type, protocol) : static_cast<int>(syscall(SYS_socket, domain, type, protocol));
  tl::Made(fd, taplin::THookCore::NewSocketClass(domain, type, protocol));
  return fd;
}

TAPLIN_EXPORT int socketpair(int domain, int type, int protocol, int fds[2]) {
  auto f = next.socketpair.load(std::memory_order_acquire);
  const int result =
      f ? f(domain, type, protocol, fds) : static_cast<int>(syscall(SYS_socketpair, domain, type, protocol, fds));
  if (result == 0) {
    tl::Made(fds[0], taplin::FdClass::Other);
    tl::Made(fds[1], taplin::FdClass::Other);
  }
  return result;
}

// A connection accepted on a TCP listener is a TCP socket.
TAPLIN_EXPORT int accept(int fd, sockaddr* addr, socklen_t* length) {
  auto f = next.accept.load(std::memory_order_acquire);
  return tl::Copied(fd, f ? f(fd, addr, length) : static_cast<int>(syscall(SYS_accept, fd, addr, length)));
}

TAPLIN_EXPORT int accept4(int fd, sockaddr* addr, socklen_t* length, int flags) {
  auto f = next.accept4.load(std::memory_order_acquire);
  return tl::Copied(fd,
                    f ? f(fd, addr, length, flags) : static_cast<int>(syscall(SYS_accept4, fd, addr, length, flags)));
}

TAPLIN_EXPORT int dup(int fd) {
  auto f = next.dup.load(std::memory_order_acquire);
  return tl::Copied(fd, f ? f(fd) : static_cast<int>(syscall(SYS_dup, fd)));
}

namespace taplin::lib {
namespace {

// fcntl (and fcntl64, the same function): the duplicating commands make a copy of fd's
// class, on the number it gets without the library; every other command only goes to the next
// function. The third argument is passed on as the C library reads it (one machine word).
template <class F>
int Fcntl(F f, int fd, int cmd, void* arg) noexcept {
  auto call = [&] { return f ? f(fd, cmd, arg) : static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg)); };
  if (cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC) return call();
  return DuplicateFrom(fd, static_cast<long>(reinterpret_cast<intptr_t>(arg)), call);
}

}  // namespace
}  // namespace taplin::lib

TAPLIN_EXPORT int fcntl(int fd, int cmd, ...) {
  va_list list;
  va_start(list, cmd);
  void* arg = va_arg(list, void*);
  va_end(list);
  return tl::Fcntl(next.fcntl.load(std::memory_order_acquire), fd, cmd, arg);
}

// The C library's fcntl64 is its fcntl (64-bit offsets are the only ones here).
extern "C" __attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));

// The library's own descriptors stay open through every close of the host: a close of one of them
// (a loop over every number, say) answers success, as it would have; a range closes around them; a
// dup2 or dup3 onto one moves ours aside first. What the host asked for happens to its descriptors.
TAPLIN_EXPORT int close(int fd) {
  auto f = next.close.load(std::memory_order_acquire);
  auto call = [&] { return f ? f(fd) : static_cast<int>(syscall(SYS_close, fd)); };
  if (!tl::keptDescriptors.InUse()) {
    tl::BeforeClose(fd);
    return call();
  }
  return tl::WithNumbersSteady([&](bool) {
    if (tl::keptDescriptors.Kept(fd)) return 0;
    tl::BeforeClose(fd);
    return call();
  });
}

// The address of this library's own close, whatever the loader binds the name to: tells whether
// the library was preloaded (its close is then the process's close).
extern "C" int taplin_own_close(int) __attribute__((alias("close")));

TAPLIN_EXPORT int dup2(int oldfd, int newfd) {
  auto f = next.dup2.load(std::memory_order_acquire);
  auto call = [&] { return f ? f(oldfd, newfd) : static_cast<int>(syscall(SYS_dup2, oldfd, newfd)); };
  if (oldfd == newfd) return call();
  return tl::ReplaceNumber(oldfd, newfd, call);
}

TAPLIN_EXPORT int dup3(int oldfd, int newfd, int flags) {
  auto f = next.dup3.load(std::memory_order_acquire);
  auto call = [&] { return f ? f(oldfd, newfd, flags) : static_cast<int>(syscall(SYS_dup3, oldfd, newfd, flags)); };
  if (oldfd == newfd) return call();
  return tl::ReplaceNumber(oldfd, newfd, call);
}

TAPLIN_EXPORT int close_range(unsigned first, unsigned last, int flags) {
  // Marking close-on-exec closes nothing now (ours are so already), and a reversed range is the
  // host's error to get.
  if ((flags & CLOSE_RANGE_CLOEXEC) || first > last) return tl::CloseStretch(first, last, flags);
  tl::BeforeCloseRange(first, last);
  return tl::CloseAroundKept(first, last, [&](unsigned a, unsigned b) { return tl::CloseStretch(a, b, flags); });
}

TAPLIN_EXPORT void closefrom(int lowfd) {
  auto f = next.closefrom.load(std::memory_order_acquire);
  if (lowfd < 0) {
    if (f) f(lowfd);
    return;
  }
  tl::BeforeCloseRange(static_cast<unsigned>(lowfd), ~0u);
  const int saved = errno;
  tl::CloseAroundKept(static_cast<unsigned>(lowfd), ~0u, [&](unsigned a, unsigned b) {
    // The open-ended stretch by the host's closefrom (it knows how to do without close_range), the
    // others by close_range, else one by one.
    if (b == ~0u && f) {
      f(static_cast<int>(a));
      return 0;
    }
    if (tl::CloseStretch(a, b, 0) == 0 || errno != ENOSYS || b == ~0u) return 0;
    for (uint64_t fd = a; fd <= b; ++fd) syscall(SYS_close, static_cast<int>(fd));
    return 0;
  });
  errno = saved;
}

// ---- Name lookups -------------------------------------------------------------------------------

TAPLIN_EXPORT int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  auto f = tl::Next(next.getaddrinfo, "getaddrinfo");
  if (!f) return EAI_SYSTEM;
  return tl::LookupCall([&] { return f(node, service, hints, res); }, [](int r) { return r == 0; });
}

TAPLIN_EXPORT hostent* gethostbyname(const char* name) {
  auto f = tl::Next(next.gethostbyname, "gethostbyname");
  if (!f) return nullptr;
  return tl::LookupCall([&] { return f(name); }, [](hostent* r) { return r != nullptr; });
}

TAPLIN_EXPORT hostent* gethostbyname2(const char* name, int af) {
  auto f = tl::Next(next.gethostbyname2, "gethostbyname2");
  if (!f) return nullptr;
  return tl::LookupCall([&] { return f(name, af); }, [](hostent* r) { return r != nullptr; });
}

TAPLIN_EXPORT int gethostbyname_r(const char* name, hostent* ret, char* buf, size_t buflen, hostent** result,
                                  int* h_errnop) {
  auto f = tl::Next(next.gethostbyname_r, "gethostbyname_r");
  if (!f) return ENOSYS;
  return tl::LookupCall([&] { return f(name, ret, buf, buflen, result, h_errnop); },
                        [&](int r) { return r == 0 && result && *result; });
}

TAPLIN_EXPORT int gethostbyname2_r(const char* name, int af, hostent* ret, char* buf, size_t buflen, hostent** result,
                                   int* h_errnop) {
  auto f = tl::Next(next.gethostbyname2_r, "gethostbyname2_r");
  if (!f) return ENOSYS;
  return tl::LookupCall([&] { return f(name, af, ret, buf, buflen, result, h_errnop); },
                        [&](int r) { return r == 0 && result && *result; });
}

// ---- Attach and detach --------------------------------------------------------------------------

// Turns capture (back) on: 0 on success; -1 when this process cannot be captured this way (it is
// excluded, or its loaded objects' slots could not be pointed at these wrappers).
TAPLIN_EXPORT int taplin_attach(void) { return tl::Attach(); }

// Turns capture off: slots patched in a running process get their values back, and every wrapper
// only calls the next function from now on. Always 0.
TAPLIN_EXPORT int taplin_detach(void) {
  tl::Detach();
  return 0;
}

// Hands the library its settings (lines "name=value", see road/Settings.h) when it was injected
// into a running process, and turns capture on: 0; 1 when they exclude this program; -1 otherwise.
TAPLIN_EXPORT int taplin_configure(const char* settings) { return tl::Configure(settings); }
