// The queue's server: accepts the senders of its user, reads their messages (inline or from their
// shared rings) and hands them to the program's handler.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "IpcQueueWire.h"
#include "plat/IpcQueue.h"
#include "plat/UnixSocket.h"
#include "vx/Clock.h"

namespace plat {
using namespace wire;
namespace {
using Clock = std::chrono::steady_clock;
std::error_code LastError() { return {errno, std::generic_category()}; }

// Takes the queue's lock: false (errno set) when it cannot, EWOULDBLOCK when another holds it. A
// program that looks over the folder at its start (RemoveLeftQueues) holds it for a moment only: a
// held lock is tried again for a short while before it counts as another owner's.
bool TakeLock(int fd) {
  constexpr int kTries = 20;
  constexpr auto kPause = std::chrono::milliseconds(5);
  for (int tries = 1;; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || tries == kTries) return false;
    std::this_thread::sleep_for(kPause);
  }
}

// Queues that name one lock "<base>.lock": "<base>" and "<base>.<more>" (empty: the lock is named
// otherwise, and only its own queue is known).
std::string_view FamilyBase(std::string_view lock) {
  constexpr std::string_view kLockEnd = ".lock";
  if (lock.size() <= kLockEnd.size() || !lock.ends_with(kLockEnd)) return {};
  return lock.substr(0, lock.size() - kLockEnd.size());
}

// Whether a socket is left at path with nobody listening on it: a connection is refused.
bool NobodyListens(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
  std::error_code error;
  UniqueFd probe = ConnectSeqPacket(path, std::nullopt, error);
  return probe.Get() < 0 && error == std::errc::connection_refused;
}

// Called with the lock held: no other owner of the lock's queues lives, so a socket of one of them
// is what a program left that ended without removing it (killed). Each goes, unless something
// listens on it after all (a queue named alike that takes another lock).
void RemoveLeftSockets(const std::string& dir, std::string_view lock, std::string_view own) {
  const std::string_view base = FamilyBase(lock);
  if (base.empty()) return;
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == own || !name.starts_with(base) || (name.size() > base.size() && name[base.size()] != '.') ||
        name.ends_with(".lock"))
      continue;
    if (const std::string path = dir + "/" + std::string(name); NobodyListens(path)) unlink(path.c_str());
  }
  closedir(folder);
}
}  // namespace

void RemoveLeftQueues(const std::string& dir, std::string_view lockName) {
  if (FamilyBase(lockName).empty() || lockName.find('/') != std::string_view::npos || CheckPrivateFolder(dir)) return;
  UniqueFd lock(open((dir + "/" + std::string(lockName)).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (lock.Get() < 0 || flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return;  // none yet, or its owner lives
  RemoveLeftSockets(dir, lockName, {});
}

// The reader's view of a sender's ring: taken only when sealed against shrinking (no page can go
// away under a read) and of a sane size; its bytes are the sender's and are only ever copied.
class SharedRingView {
 public:
  SharedRingView() = default;
  explicit SharedRingView(int fd) {
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const size_t total = static_cast<size_t>(st.st_size);
    if (total < IpcSharedRing::kHead + kMinRing || total > IpcSharedRing::kHead + kMaxRing) return;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return;
    map_ = static_cast<char*>(map);
    size_ = total - IpcSharedRing::kHead;
  }
  // The connection's end (a view is not copied; a moved-from one holds nothing): said in the head
  // before the connection's descriptor closes, so that the sender knows it before it can see the end.
  ~SharedRingView() {
    if (!map_) return;
    GoneWord(map_)->store(1, std::memory_order_seq_cst);
    munmap(map_, IpcSharedRing::kHead + size_);
  }
  SharedRingView(SharedRingView&& o) noexcept
      : map_(std::exchange(o.map_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  SharedRingView& operator=(SharedRingView&& o) noexcept {
    std::swap(map_, o.map_);
    std::swap(size_, o.size_);
    return *this;
  }
  // The piece at offset, or nothing when it is not inside.
  std::string_view Piece(uint32_t offset, uint32_t length) const {
    if (!map_ || offset > size_ || length > size_ - offset) return {};
    return {map_ + IpcSharedRing::kHead + offset, length};
  }
  // What the head says was consumed (on a new connection: where the sender's records begin).
  uint64_t ConsumedMark() const { return map_ ? ConsumedWord(map_)->load(std::memory_order_seq_cst) : 0; }
  // The complete records from position `from` on, in order, each handed to take(body, end position);
  // stops at the first place that holds no complete record of its own position (the sender's memory:
  // every head is checked against the ring's bounds, and at most one ring's length is walked).
  template <class Take>
  void Drain(uint64_t from, Take take) const {
    if (!map_) return;
    char* data = map_ + IpcSharedRing::kHead;
    uint64_t position = from, walked = 0;
    while (walked <= size_ && position % 8 == 0) {
      const uint64_t offset = position % size_, lapEnd = position - offset + size_;
      if (size_ - offset < IpcSharedRing::kRecordHead) {
        walked += lapEnd - position;
        position = lapEnd;
        continue;
      }
      RecordHead* head = HeadAt(data, size_, position);
      if (head->Position.load(std::memory_order_acquire) != position) return;
      const uint32_t span = head->Span, length = head->Length;
      uint64_t next;
      if (span == 0) {
        next = lapEnd;
      } else if (span % 8 == 0 && span >= IpcSharedRing::kRecordHead && span <= size_ - offset &&
                 length <= span - IpcSharedRing::kRecordHead) {
        // Taken only when the sender has not claimed it to send it over another connection.
        uint64_t unclaimed = position;
        if (!head->Position.compare_exchange_strong(unclaimed, position | IpcSharedRing::kTakenByReader,
                                                    std::memory_order_acq_rel))
          return;
        next = position + span;
        if (length != 0) take(std::string_view(data + offset + IpcSharedRing::kRecordHead, length), next);
      } else {
        return;
      }
      walked += next - position;
      position = next;
    }
  }
  // Stores the mark and wakes the sender's threads that wait for room (a system call only when one
  // says it sleeps).
  void Consumed(uint64_t mark) const {
    if (!map_) return;
    ConsumedWord(map_)->store(mark, std::memory_order_seq_cst);
    IpcWakeWord& room = *RoomWord(map_);
    if (room.Sleepers.load(std::memory_order_seq_cst) != 0) room.WakeAll();
  }

 private:
  char* map_ = nullptr;
  size_t size_ = 0;
};

std::string NotifyDir() { return UserSocketFolder(); }

// ---- Server -------------------------------------------------------------------------------------
//
// Two threads: the I/O thread accepts, checks peers and reads messages into the pending queue; the
// handler thread hands them to the handler. The pending queue is bounded: when it is full the I/O
// thread waits, so the senders' socket buffers fill and their own bounded buffers take over.
// When accepting fails for want of descriptors, the I/O thread stops polling the listener until a
// connection closes or AcceptRetry passes: the waiting senders would keep it readable, a spin.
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
    const std::string lock = options_.LockName.empty() ? std::string(name) + ".lock" : options_.LockName;
    if (lock.find('/') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
    lock_ = UniqueFd(open((dir + "/" + lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_.Get() < 0) return LastError();
    if (!TakeLock(lock_.Get()))
      return errno == EWOULDBLOCK ? std::make_error_code(std::errc::address_in_use) : LastError();
    if (path_.size() > kMaxSocketPath) return std::make_error_code(std::errc::filename_too_long);
    unlink(path_.c_str());  // a socket left by an owner that is gone (we hold the lock)
    if (!options_.LockName.empty()) RemoveLeftSockets(dir, lock, name);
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
  uint64_t OutOfDescriptors() const noexcept { return outOfDescriptors_.load(); }

 private:
  struct Connection {
    UniqueFd fd;
    IpcPeer peer;
    bool framed = false;  // the peer handed over a ring: its messages carry a form byte
    SharedRingView ring;  // that ring (none when it was refused)
    uint64_t next = 0;    // where its records not yet sent begin (the last piece's mark)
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
      // While descriptors have run out the listener is left out (poll skips a negative one): it
      // stays readable with senders waiting, and accepting would fail again at full speed.
      fds.push_back({acceptResting_ ? -1 : listener_.Get(), POLLIN, 0});
      for (auto& c : connections_) fds.push_back({c.fd.Get(), POLLIN, 0});
      // The rest ends at its deadline however often a connection's data wakes the poll.
      int timeout = -1;
      if (acceptResting_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(acceptRestEnds_ - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      }
      const int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) break;
      if (stopping_) break;
      if (acceptResting_ && Clock::now() >= acceptRestEnds_)
        acceptResting_ = false;  // try again: descriptors may have been freed elsewhere
      if (fds[1].revents & POLLIN) Accept();
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents) connections_[i - 2].fd = ReadAll(connections_[i - 2], /*max=*/64);
      if (std::erase_if(connections_, [](const Connection& c) { return c.fd.Get() < 0; }) != 0)
        acceptResting_ = false;  // a descriptor is free for a waiting sender
    }
    // No new connection from now on; then everything already sent is read.
    unlink(path_.c_str());
    while (Accept()) {  // connections made before: still in the backlog
    }
    listener_.Reset();
    for (auto& c : connections_) c.fd = ReadAll(c, /*max=*/SIZE_MAX);
    connections_.clear();
  }

  // Accepts one waiting connection; false when none waits (or none can be taken now).
  bool Accept() {
    if (listener_.Get() < 0) return false;
    UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.Get() < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        ++outOfDescriptors_;
        acceptResting_ = true;
        acceptRestEnds_ = Clock::now() + options_.AcceptRetry;
      }
      return false;
    }
    auto cred = ReadPeerCredentials(fd.Get());
    if (!cred || (cred->Uid != geteuid() && cred->Uid != 0)) {
      ++refused_;
      return true;
    }
    Connection c;
    c.fd = std::move(fd);
    c.peer = IpcPeer{cred->Pid, cred->Uid};
    connections_.push_back(std::move(c));
    return true;
  }

  // Reads up to max messages; answers the descriptor, or an empty one when the peer is gone.
  UniqueFd ReadAll(Connection& c, size_t max) {
    for (size_t n = 0; n < max; ++n) {
      iovec io{buffer_.data(), buffer_.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t r = recvmsg(c.fd.Get(), &m, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        DrainRing(c);
        return UniqueFd();
      }
      // Every descriptor that came is closed here, whatever it is, unless it is a ring we take.
      UniqueFd passed;
      size_t count = 0;
      for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        const size_t fds = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < fds; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
          if (count++ == 0)
            passed.Reset(fd);
          else
            ::close(fd);
        }
      }
      if (r == 0) {  // the peer is gone (an empty message reads the same: none is sent)
        DrainRing(c);
        return UniqueFd();
      }
      const std::string_view bytes(buffer_.data(), std::min(static_cast<size_t>(r), buffer_.size()));
      if (static_cast<size_t>(r) > buffer_.size()) {
        ++dropped_;
        continue;
      }
      if (!c.framed && bytes == kAttach && count == 1) {
        // Taken from this peer only (its user was checked when it connected) and only once.
        c.framed = true;
        c.ring = SharedRingView(passed.Get());
        c.next = c.ring.ConsumedMark();
        continue;
      }
      if (!c.framed) {
        Deliver(c, {&bytes, 1});
        continue;
      }
      if (!bytes.empty() && bytes[0] == kMany) {
        // Several framed messages, each after its length.
        for (std::string_view rest = bytes.substr(1); !rest.empty();) {
          uint32_t length = 0;
          if (rest.size() < sizeof length) {
            ++dropped_;
            break;
          }
          std::memcpy(&length, rest.data(), sizeof length);
          rest.remove_prefix(sizeof length);
          if (length > rest.size()) {
            ++dropped_;
            break;
          }
          HandleFramed(c, rest.substr(0, length));
          rest.remove_prefix(length);
        }
        continue;
      }
      HandleFramed(c, bytes);
    }
    return std::move(c.fd);
  }

  // The connection ended: the records its ring holds beyond the last piece that was sent are
  // delivered too (the sender's process may have ended before its sender thread announced them).
  void DrainRing(Connection& c) {
    if (!c.framed) return;
    c.ring.Drain(c.next, [&](std::string_view message, uint64_t end) {
      Deliver(c, {&message, 1}, end);
      c.next = end;
    });
  }

  // One message of a connection that handed over a ring: its form byte, then the message inline or
  // the place of its piece in the ring and the rest.
  void HandleFramed(Connection& c, std::string_view bytes) {
    if (bytes.empty()) return;
    if (bytes[0] == kInline) {
      const std::string_view message = bytes.substr(1);
      if (!message.empty()) Deliver(c, {&message, 1});
      return;
    }
    TPlace place{};
    if (bytes[0] != kByPlace || bytes.size() < 1 + sizeof place) {
      ++dropped_;
      return;
    }
    std::memcpy(&place, bytes.data() + 1, sizeof place);
    const std::string_view rest = bytes.substr(1 + sizeof place);
    const std::string_view piece = c.ring.Piece(place.Offset, place.Length);
    if (place.At > rest.size() || piece.size() != place.Length) {
      ++dropped_;
      return;
    }
    const std::string_view parts[] = {rest.substr(0, place.At), piece, rest.substr(place.At)};
    Deliver(c, parts, place.Mark);
    c.next = place.Mark;
  }

  // Queues the message made of parts; with a mark, its piece in c's ring is consumed once copied
  // (or dropped), before the handler can see it.
  void Deliver(const Connection& c, std::span<const std::string_view> parts, std::optional<uint64_t> mark = {}) {
    size_t size = 0;
    for (std::string_view p : parts) size += p.size();
    if (size > options_.MaxMessageSize || size == 0) {
      ++dropped_;
      if (mark) c.ring.Consumed(*mark);
      return;
    }
    Push(parts, size, c.peer, [&] {
      if (mark) c.ring.Consumed(*mark);
    });
  }

  // Queues a copy of the message, in a string the handler gave back when there is one: the
  // strings are reused, so a stream of large messages allocates (and frees) nothing per message.
  template <typename Copied>
  void Push(std::span<const std::string_view> parts, size_t size, const IpcPeer& peer, Copied copied) {
    Message m;
    {
      std::unique_lock g(lock_pending_);
      if (pending_.size() >= options_.MaxPending || pendingBytes_ >= kMaxPendingBytes) {
        ioWaiting_ = true;
        pendingChanged_.wait(g,
                             [&] { return pending_.size() < options_.MaxPending && pendingBytes_ < kMaxPendingBytes; });
        ioWaiting_ = false;
      }
      if (!spare_.empty()) {
        m.bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // Copied outside the lock: the handler takes the previous message meanwhile.
    m.bytes.clear();
    m.bytes.reserve(size);
    for (std::string_view p : parts) m.bytes.append(p);
    copied();
    m.peer = peer;
    std::lock_guard g(lock_pending_);
    pendingBytes_ += m.bytes.size();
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
        pendingBytes_ -= m.bytes.size();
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

  static constexpr size_t kMaxDescriptors = 4;
  IpcHandler handler_;
  IpcQueueOptions options_;
  std::string path_;
  UniqueFd lock_, listener_, wake_;
  std::vector<Connection> connections_;  // I/O thread only
  std::vector<char> buffer_;             // I/O thread only
  bool acceptResting_ = false;           // I/O thread only: accepting ran out of descriptors
  Clock::time_point acceptRestEnds_;     // I/O thread only: when that rest ends at the latest
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> dropped_{0}, refused_{0}, outOfDescriptors_{0};
  std::mutex lock_pending_;
  std::condition_variable pendingChanged_;
  std::deque<Message> pending_;
  size_t pendingBytes_ = 0;
  // Received and not yet handled, at most (besides MaxPending): a slow handler holds the senders
  // back rather than the program's memory growing.
  static constexpr size_t kMaxPendingBytes = size_t(64) << 20;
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
uint64_t IpcQueueServer::AcceptsOutOfDescriptors() const noexcept { return impl_->OutOfDescriptors(); }

}  // namespace plat
