// The queue's client, used inside captured processes: connects to the program's queue, hands it the
// shared ring and sends messages inline or by their place in the ring.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "IpcQueueWire.h"
#include "plat/IpcQueue.h"
#include "plat/UnixSocket.h"
#include "vx/Clock.h"

namespace plat {
using namespace wire;

// ---- Client -------------------------------------------------------------------------------------

IpcQueueClient::IpcQueueClient(std::string dir, std::string name, TKeptDescriptors* kept)
    : dir_(std::move(dir)), path_(dir_ + "/" + name), keptGiven_(kept), kept_(kept) {}

IpcQueueClient::~IpcQueueClient() {
  if (ownTable_)
    Forget();  // (its thread has ended: its table closed it)
  else
    Disconnect();
}

void IpcQueueClient::SetOwnTable(bool own) noexcept {
  ownTable_ = own;
  kept_ = own ? nullptr : keptGiven_;
}

void IpcQueueClient::SetName(std::string_view name) {
  Disconnect();
  path_ = dir_ + "/" + std::string(name);
  attempted_ = false;
}

template <class Op>
auto IpcQueueClient::Using(Op&& op) {
  if (!kept_) return op(fd_);
  TKeptDescriptors::Use use(*kept_);
  return op(kept_->Number(TKeptDescriptors::kQueue));
}

bool IpcQueueClient::Follow() noexcept {
  if (fd_ < 0) return false;
  if (!kept_) return true;
  const int now = kept_->Number(TKeptDescriptors::kQueue);
  if (now < 0) return false;  // a host's dup2 took the number and there was no other for ours
  fd_ = now;
  return true;
}

void IpcQueueClient::Disconnect() noexcept {
  if (fd_ >= 0) {
    if (!Ours()) {
      Forget();
      return;
    }
    if (kept_)
      kept_->Close(TKeptDescriptors::kQueue);
    else
      ::close(fd_);
    ++connections_;
  }
  fd_ = -1;
  attached_ = false;
  ringHolder_.store(-1, std::memory_order_release);
}

void IpcQueueClient::AfterFork() noexcept {
  // The system call itself, not the host's close: a wrapper of it may take locks that the fork left
  // taken in the child (TKeptDescriptors::Close closes so too). A connection in a table of our own
  // is not in the child at all (it copied the forking thread's table).
  if (fd_ >= 0 && !ownTable_ && Ours()) {
    if (kept_)
      kept_->Close(TKeptDescriptors::kQueue);
    else
      syscall(SYS_close, fd_);
  }
  Forget();
  ring_ = nullptr;     // the parent's
  resume_ = 0;         // the parent's position: the child's ring starts anew
  SetOwnTable(false);  // the child's sender thread takes a table of its own anew
}

void IpcQueueClient::Forget() noexcept {
  if (kept_) kept_->Forget(TKeptDescriptors::kQueue);
  fd_ = -1;
  attached_ = false;
  ringHolder_.store(-1, std::memory_order_release);
  ++connections_;
  attempted_ = false;  // no failure of the queue: a new connection is tried at once
}

bool IpcQueueClient::Ours() noexcept { return Follow() && IsOurSocket(fd_); }

bool IpcQueueClient::IsOurSocket(int fd) const noexcept {
  if (ownTable_) return fd >= 0;  // nobody else reaches our table
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev_.load(std::memory_order_relaxed) &&
         st.st_ino == ino_.load(std::memory_order_relaxed);
}

bool IpcQueueClient::HoldsRingNow() const noexcept {
  const int holder = ringHolder_.load(std::memory_order_acquire);
  if (holder < 0) return false;
  // (What the client's thread set before it connected is seen here: the holder was stored after.)
  // From another thread our own table is out of reach, and so it is of the host's raw calls.
  if (ownTable_) return true;
  const int fd = kept_ ? kept_->Number(TKeptDescriptors::kQueue) : holder;
  if (fd < 0) return false;
  const int saved = errno;
  const bool ours = IsOurSocket(fd);
  errno = saved;
  return ours;
}

bool IpcQueueClient::Lost() noexcept {
  if (fd_ < 0 || Follow()) return false;
  Forget();
  return true;
}

bool IpcQueueClient::Connect() {
  if (fd_ >= 0) {
    // (Whether it is still our socket, every send asks.)
    if (Follow()) return true;
    // The host took our descriptor: not ours any more (never close it), and no failure of the
    // queue, so the new connection is tried at once.
    Forget();
  }
  const uint64_t now = vx::MonotonicMs();
  if (attempted_ && now - lastAttemptMs_ < kRetryMs) return false;
  attempted_ = true;
  lastAttemptMs_ = now;
  if (CheckPrivateFolder(dir_)) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // Made kept: from its first moment no close of the host reaches it. Its identity is taken at
  // once, so that it is never closed once it is no longer ours.
  struct stat made {};
  auto make = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socketRefused_ = fd < 0 ? errno : 0;
    if (fd >= 0 && fstat(fd, &made) != 0) {
      syscall(SYS_close, fd);
      return -1;
    }
    return fd;
  };
  fd_ = kept_ ? kept_->Make(TKeptDescriptors::kQueue, make) : make();
  if (fd_ < 0) return false;
  dev_.store(made.st_dev, std::memory_order_relaxed);
  ino_.store(made.st_ino, std::memory_order_relaxed);
  bool attached = false;
  const bool connected = Using([&](int fd) {
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    const int sendBuffer = 1 << 20;  // as far as the system allows: room for bursts
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    attached = ring_ && Attach(fd);
    return true;
  });
  if (!connected) {
    // No queue there (or it refused us): the socket goes again, closed only while it is ours. When
    // the host took its number meanwhile (a dup2 from a signal handler), that is no failure of the
    // queue: the next attempt is made at once, and the send that wanted it goes again.
    if (!Ours()) {
      if (kept_) kept_->Forget(TKeptDescriptors::kQueue);
      fd_ = -1;
      attempted_ = false;
      numberTaken_ = true;
      return false;
    }
    if (kept_)
      kept_->Close(TKeptDescriptors::kQueue);
    else
      ::close(fd_);
    fd_ = -1;
    return false;
  }
  Follow();
  attached_ = attached;
  ringHolder_.store(attached ? fd_ : -1, std::memory_order_release);
  ++connections_;
  return true;
}

void IpcQueueClient::UseSharedRing(const IpcSharedRing* ring) noexcept {
  ring_ = ring;
  if (!ring_ || fd_ < 0 || attached_ || !Follow()) return;
  attached_ = Using([&](int fd) { return IsOurSocket(fd) && Attach(fd); });
  ringHolder_.store(attached_ ? fd_ : -1, std::memory_order_release);
}

bool IpcQueueClient::Attach(int fd) {
  // Our memory goes only to a queue our own user made (the folder's check says who may make one;
  // the socket file's owner, set by the kernel at its bind, says who did). Not asked of the
  // connection (SO_PEERCRED): a sandbox that traps getsockopt would end the host for it.
  struct stat st {};
  const int ring = ring_->Fd();
  if (lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || ring < 0) return false;
  ring_->Resume(resume_);
  GoneWord(ring_->map_)->store(0, std::memory_order_seq_cst);  // a reader comes
  return SendWithDescriptor(fd, kAttach, ring, MSG_DONTWAIT);
}

IpcSendResult IpcQueueClient::Send(std::string_view message) { return Send(std::span(&message, 1)); }

IpcSendResult IpcQueueClient::Send(std::span<const std::string_view> pieces, uint64_t mark, bool* byPlace) {
  constexpr size_t kMaxPieces = 8;
  if (byPlace) *byPlace = false;
  if (pieces.size() > kMaxPieces) return IpcSendResult::Failed;
  if (Lost()) return IpcSendResult::Full;
  if (!Connect()) return std::exchange(numberTaken_, false) ? IpcSendResult::Full : IpcSendResult::NoQueue;
  iovec parts[kMaxPieces + 1];
  size_t count = 0;
  char form = kInline;
  char frame[1 + sizeof(TPlace)];
  if (attached_) {
    parts[count++] = {frame, 1};
    TPlace place{};
    size_t at = 0;
    bool placed = false;
    for (const std::string_view piece : pieces) {
      if (!placed && !piece.empty() && ring_->Contains(piece)) {
        placed = true;
        place.At = static_cast<uint32_t>(at);
        place.Offset = static_cast<uint32_t>(piece.data() - ring_->Data());
        place.Length = static_cast<uint32_t>(piece.size());
        place.Mark = mark;
        continue;
      }
      at += piece.size();
      parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    if (placed) {
      form = kByPlace;
      std::memcpy(frame + 1, &place, sizeof place);
      parts[0].iov_len = sizeof frame;
    }
    frame[0] = form;
  } else {
    for (const std::string_view piece : pieces) parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  const IpcSendResult result = SendParts(parts, count);
  if (byPlace) *byPlace = result == IpcSendResult::Sent && form == kByPlace;
  return result;
}

IpcSendResult IpcQueueClient::SendMany(std::span<Many> messages) {
  constexpr size_t kMaxPieces = 8;
  if (messages.size() > kMaxMany || Lost() || !Connect() || !attached_) return IpcSendResult::Failed;
  struct Head {
    char bytes[sizeof(uint32_t) + 1 + sizeof(TPlace)];
  };
  Head heads[kMaxMany];
  iovec parts[1 + kMaxMany * (1 + kMaxPieces)];
  static const char many = kMany;
  size_t count = 0, bytes = 0;
  parts[count++] = {const_cast<char*>(&many), 1};
  for (size_t i = 0; i < messages.size(); ++i) {
    Many& message = messages[i];
    message.byPlace = false;
    if (message.pieces.size() > kMaxPieces) return IpcSendResult::Failed;
    const size_t headAt = count++;
    uint32_t length = 1;
    TPlace place{};
    bool placed = false;
    for (const std::string_view piece : message.pieces) {
      if (!placed && !piece.empty() && ring_->Contains(piece)) {
        placed = true;
        place.At = length - 1;
        place.Offset = static_cast<uint32_t>(piece.data() - ring_->Data());
        place.Length = static_cast<uint32_t>(piece.size());
        place.Mark = message.mark;
        continue;
      }
      length += static_cast<uint32_t>(piece.size());
      parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    char* head = heads[i].bytes;
    if (placed) {
      length += sizeof place;
      std::memcpy(head + sizeof length + 1, &place, sizeof place);
    }
    std::memcpy(head, &length, sizeof length);
    head[sizeof length] = placed ? kByPlace : kInline;
    parts[headAt] = {head, sizeof length + 1 + (placed ? sizeof place : 0)};
    bytes += sizeof length + length;
    message.byPlace = placed;
  }
  if (bytes > kMaxManyBytes) return IpcSendResult::Failed;
  const IpcSendResult result = SendParts(parts, count);
  if (result != IpcSendResult::Sent)
    for (Many& message : messages) message.byPlace = false;
  return result;
}

IpcSendResult IpcQueueClient::SendParts(iovec* parts, size_t count) {
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = count;
  for (;;) {
    const ssize_t sent = Using([&](int fd) -> ssize_t {
      // Asked right before the send: a raw close of the host (no wrapper sees it) may have given the
      // number to a file of the host's.
      if (!IsOurSocket(fd)) {
        errno = EBADF;
        return -1;
      }
      return sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    if (sent >= 0) return IpcSendResult::Sent;
    if (errno == EINTR) continue;
    // No buffer memory for it now (a loaded system) passes like a full queue: the message is sent
    // again, not given up.
    if (errno == EAGAIN || errno == ENOBUFS) return IpcSendResult::Full;
    if (errno == EMSGSIZE) return IpcSendResult::Failed;
    if (!Ours()) {
      // The host closed our descriptor (EBADF, or the number is something else now): forgotten,
      // never closed, and the message goes again over a new connection, made at once.
      Forget();
      return IpcSendResult::Full;
    }
    // The connection ended (the program stopped its queue, maybe to start it again at once): the
    // message goes again over a new connection, tried at once; only a queue found missing then
    // makes the next attempt wait.
    Disconnect();
    attempted_ = false;
    return IpcSendResult::Full;
  }
}

bool IpcQueueClient::WaitWritable(int timeoutMs) {
  if (fd_ < 0 || !Ours()) return false;
  pollfd p{fd_, POLLOUT, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT);
}

}  // namespace plat
