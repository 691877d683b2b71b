#include "plat/IpcQueue.h"

#include "plat/UnixSocket.h"
#include "vx/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plat {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::string NotifyDir() { return UserSocketFolder(); }

// ---- Server -------------------------------------------------------------------------------------
//
// Two threads: the I/O thread accepts, checks peers and reads messages into the pending queue; the
// handler thread hands them to the handler. The pending queue is bounded: when it is full the I/O
// thread waits, so the senders' socket buffers fill and their own bounded buffers take over.
// Destroy sets `stopping_` and wakes the I/O thread, which unlinks the socket, reads what every
// connection still holds, and ends; the handler thread ends when the queue is empty after that.

class IpcQueueServer::Impl {
 public:
  Impl(IpcHandler handler, const IpcQueueOptions& options) : handler_(std::move(handler)), options_(options) {}

  std::error_code Open(std::string_view name) {
    const std::string dir = options_.Dir.empty() ? NotifyDir() : options_.Dir;
    // The folder's parent may be missing (a new home's ".cache"): made as private as the folder.
    if (const size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0)
      mkdir(dir.substr(0, slash).c_str(), 0700);
    if (auto e = MakePrivateFolder(dir)) return e;
    if (name.empty() || name.find('/') != std::string_view::npos)
      return std::make_error_code(std::errc::invalid_argument);
    path_ = dir + "/" + std::string(name);
    lock_ = UniqueFd(open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_.Get() < 0) return LastError();
    if (flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? std::make_error_code(std::errc::address_in_use) : LastError();
    if (path_.size() > kMaxSocketPath) return std::make_error_code(std::errc::filename_too_long);
    unlink(path_.c_str());  // a socket left by an owner that is gone (we hold the lock)
    std::error_code error;
    listener_ = BindSeqPacket(path_, 0600, /*nonBlocking=*/true, error);
    if (error) return error;
    wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_.Get() < 0) return LastError();
    buffer_.resize(options_.MaxMessageSize + 1);
    io_ = std::thread([this] { IoLoop(); });
    handlerThread_ = std::thread([this] { HandlerLoop(); });
    return {};
  }

  void Destroy() {
    std::call_once(destroyed_, [this] {
      if (!io_.joinable()) return;
      stopping_ = true;
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(wake_.Get(), &one, sizeof one);
      io_.join();
      {
        std::lock_guard g(lock_pending_);
        ioDone_ = true;
      }
      pendingChanged_.notify_all();
      handlerThread_.join();
    });
  }

  const std::string& Path() const noexcept { return path_; }
  uint64_t Dropped() const noexcept { return dropped_.load(); }
  uint64_t Refused() const noexcept { return refused_.load(); }

 private:
  struct Connection {
    UniqueFd fd;
    IpcPeer peer;
  };
  struct Message {
    std::string bytes;
    IpcPeer peer;
  };

  void IoLoop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
      fds.clear();
      fds.push_back({wake_.Get(), POLLIN, 0});
      fds.push_back({listener_.Get(), POLLIN, 0});
      for (auto& c : connections_) fds.push_back({c.fd.Get(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (stopping_) break;
      if (fds[1].revents & POLLIN) Accept();
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents) connections_[i - 2].fd = ReadAll(connections_[i - 2], /*max=*/64);
      std::erase_if(connections_, [](const Connection& c) { return c.fd.Get() < 0; });
    }
    // No new connection from now on; then everything already sent is read.
    unlink(path_.c_str());
    while (Accept()) {  // connections made before: still in the backlog
    }
    listener_.Reset();
    for (auto& c : connections_) c.fd = ReadAll(c, /*max=*/SIZE_MAX);
    connections_.clear();
  }

  // Accepts one waiting connection; false when none waits.
  bool Accept() {
    if (listener_.Get() < 0) return false;
    UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.Get() < 0) return false;
    auto cred = ReadPeerCredentials(fd.Get());
    if (!cred || (cred->Uid != geteuid() && cred->Uid != 0)) {
      ++refused_;
      return true;
    }
    connections_.push_back({std::move(fd), IpcPeer{cred->Pid, cred->Uid}});
    return true;
  }

  // Reads up to max messages; answers the descriptor, or an empty one when the peer is gone.
  UniqueFd ReadAll(Connection& c, size_t max) {
    for (size_t n = 0; n < max; ++n) {
      const ssize_t r = recv(c.fd.Get(), buffer_.data(), buffer_.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return UniqueFd();
      }
      if (r == 0) return UniqueFd();  // the peer is gone (an empty message reads the same: none is sent)
      if (static_cast<size_t>(r) > options_.MaxMessageSize) {
        ++dropped_;
        continue;
      }
      Push(buffer_.data(), static_cast<size_t>(r), c.peer);
    }
    return std::move(c.fd);
  }

  // Queues a copy of the message, in a string the handler gave back when there is one: the
  // strings are reused, so a stream of large messages allocates (and frees) nothing per message.
  void Push(const char* bytes, size_t size, const IpcPeer& peer) {
    std::unique_lock g(lock_pending_);
    if (pending_.size() >= options_.MaxPending) {
      ioWaiting_ = true;
      pendingChanged_.wait(g, [&] { return pending_.size() < options_.MaxPending; });
      ioWaiting_ = false;
    }
    Message m;
    if (!spare_.empty()) {
      m.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    m.bytes.assign(bytes, size);
    m.peer = peer;
    pending_.push_back(std::move(m));
    if (handlerWaiting_) pendingChanged_.notify_all();  // a wake-up only for a sleeping handler
  }

  void HandlerLoop() {
    std::string done;  // the last handled message's string, given back under the next lock
    for (;;) {
      Message m;
      bool wakeIo = false;
      {
        std::unique_lock g(lock_pending_);
        if (!done.empty() && spare_.size() < kSpareStrings && done.capacity() <= kSpareCapacity)
          spare_.push_back(std::move(done));
        done = std::string();
        handlerWaiting_ = true;
        pendingChanged_.wait(g, [&] { return !pending_.empty() || ioDone_; });
        handlerWaiting_ = false;
        if (pending_.empty()) return;
        m = std::move(pending_.front());
        pending_.pop_front();
        wakeIo = ioWaiting_;
      }
      if (wakeIo) pendingChanged_.notify_all();
      try {
        handler_(m.bytes, m.peer);
      } catch (...) {
        // A handler's error must not end the queue; the handler reports its own errors.
      }
      done = std::move(m.bytes);
    }
  }

  IpcHandler handler_;
  IpcQueueOptions options_;
  std::string path_;
  UniqueFd lock_, listener_, wake_;
  std::vector<Connection> connections_;  // I/O thread only
  std::vector<char> buffer_;             // I/O thread only
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> dropped_{0}, refused_{0};
  std::mutex lock_pending_;
  std::condition_variable pendingChanged_;
  std::deque<Message> pending_;
  static constexpr size_t kSpareStrings = 64, kSpareCapacity = 256 * 1024;
  std::vector<std::string> spare_;  // handled messages' strings, for the next ones
  bool ioDone_ = false;
  bool ioWaiting_ = false, handlerWaiting_ = false;  // who sleeps on pendingChanged_
  std::thread io_, handlerThread_;
  std::once_flag destroyed_;
};

std::unique_ptr<IpcQueueServer> IpcQueueServer::Create(std::string_view name, IpcHandler handler,
                                                       const IpcQueueOptions& options, std::error_code& error) {
  auto impl = std::make_unique<Impl>(std::move(handler), options);
  error = impl->Open(name);
  if (error) return nullptr;
  return std::unique_ptr<IpcQueueServer>(new IpcQueueServer(std::move(impl)));
}

IpcQueueServer::IpcQueueServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IpcQueueServer::~IpcQueueServer() { Destroy(); }
void IpcQueueServer::Destroy() { impl_->Destroy(); }
const std::string& IpcQueueServer::Path() const noexcept { return impl_->Path(); }
uint64_t IpcQueueServer::DroppedMessages() const noexcept { return impl_->Dropped(); }
uint64_t IpcQueueServer::RefusedPeers() const noexcept { return impl_->Refused(); }

// ---- Client -------------------------------------------------------------------------------------

IpcQueueClient::IpcQueueClient(std::string dir, std::string name) : dir_(std::move(dir)), path_(dir_ + "/" + name) {}

IpcQueueClient::~IpcQueueClient() { Disconnect(); }

void IpcQueueClient::Disconnect() noexcept {
  if (fd_ >= 0 && Valid(/*fresh=*/true)) ::close(fd_);
  fd_ = -1;
  ownFd_.store(-1, std::memory_order_relaxed);
}

void IpcQueueClient::AfterFork() noexcept {
  fd_ = -1;
  ownFd_.store(-1, std::memory_order_relaxed);
  attempted_ = false;
}

// Our descriptor is still ours: the same socket (the host may have closed the number and opened
// something else on it). Asked at most every kRecheckMs while sends go on (the clock read is no
// system call), always before we close it.
bool IpcQueueClient::Valid(bool fresh) {
  if (fd_ < 0) return false;
  const uint64_t now = vx::MonotonicMs();
  if (recheck_.exchange(false, std::memory_order_relaxed)) fresh = true;
  if (!fresh && now - checkedMs_ < kRecheckMs) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return false;
  checkedMs_ = now;
  return true;
}

bool IpcQueueClient::Connect() {
  if (fd_ >= 0) {
    if (Valid(/*fresh=*/false)) return true;
    // A host that closed our descriptor: not ours any more (never close it), and no failure of the
    // queue, so the new connection is tried at once.
    fd_ = -1;
    ownFd_.store(-1, std::memory_order_relaxed);
    attempted_ = false;
  }
  const uint64_t now = vx::MonotonicMs();
  if (attempted_ && now - lastAttemptMs_ < 500) return false;
  attempted_ = true;
  lastAttemptMs_ = now;
  if (CheckPrivateFolder(dir_)) return false;
  std::error_code error;
  UniqueFd fd = ConnectSeqPacket(path_, std::nullopt, error);
  if (!fd.Valid()) return false;
  const int sendBuffer = 1 << 20;  // as far as the system allows: room for bursts
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  checkedMs_ = vx::MonotonicMs();
  recheck_.store(false, std::memory_order_relaxed);
  fd_ = fd.Release();
  ownFd_.store(fd_, std::memory_order_relaxed);
  return true;
}

IpcSendResult IpcQueueClient::Send(std::string_view message) { return Send(std::span(&message, 1)); }

IpcSendResult IpcQueueClient::Send(std::span<const std::string_view> pieces) {
  constexpr size_t kMaxPieces = 8;
  if (pieces.size() > kMaxPieces) return IpcSendResult::Failed;
  iovec parts[kMaxPieces];
  for (size_t i = 0; i < pieces.size(); ++i)
    parts[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = pieces.size();
  if (!Connect()) return IpcSendResult::NoQueue;
  for (;;) {
    if (sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return IpcSendResult::Sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return IpcSendResult::Full;
    if (errno == EMSGSIZE || errno == ENOBUFS) return IpcSendResult::Failed;
    Disconnect();  // the queue went away
    lastAttemptMs_ = vx::MonotonicMs();
    return IpcSendResult::NoQueue;
  }
}

bool IpcQueueClient::WaitWritable(int timeoutMs) {
  if (fd_ < 0 || !Valid(/*fresh=*/false)) return false;
  pollfd p{fd_, POLLOUT, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT);
}

}  // namespace plat
