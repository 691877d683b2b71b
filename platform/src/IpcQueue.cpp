#include "plat/IpcQueue.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "plat/UnixSocket.h"
#include "vx/Clock.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code LastError() { return {errno, std::generic_category()}; }

// The shared ring on the wire. The message that hands the ring over carries its descriptor and these
// bytes; from then on every message of the connection starts with a form byte: kInline (the message
// follows), kByPlace (a TPlace, then the message without the piece, which belongs at `At`) or kMany
// (messages of the first two forms, each after its length as 32 bits).
constexpr std::string_view kAttach{"\0OmbrixSharedRing1", 19};
constexpr char kInline = 'I', kByPlace = 'P', kMany = 'M';
struct TPlace {
  uint32_t At;      // where the piece belongs in the message
  uint32_t Offset;  // where it is in the ring's data
  uint32_t Length;
  uint32_t Unused;
  uint64_t Mark;  // stored in the ring's head once the piece was copied out
};
// The ring's sizes the reader accepts (the data; the head comes on top).
constexpr size_t kMinRing = 4096, kMaxRing = size_t(256) << 20;

// The head: the consumed position in its first word, the room word on a cache line of its own (the
// reader stores the first for every piece; the sender's threads write the second only to sleep).
std::atomic<uint64_t>* ConsumedWord(char* head) { return reinterpret_cast<std::atomic<uint64_t>*>(head); }
constexpr size_t kRoomAt = 64;
IpcWakeWord* RoomWord(char* head) { return reinterpret_cast<IpcWakeWord*>(head + kRoomAt); }
// Non-zero once the reader of the connection that holds the ring has let go of it (its connection
// ended, and it took what the ring held): written by the reader, cleared by the sender when it hands
// the ring to a new connection. What is written into the ring afterwards reaches nobody by itself.
constexpr size_t kGoneAt = 128;
std::atomic<uint32_t>* GoneWord(char* head) { return reinterpret_cast<std::atomic<uint32_t>*>(head + kGoneAt); }
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(IpcWakeWord) == 8 && std::atomic<uint32_t>::is_always_lock_free);

}  // namespace

// ---- Shared ring --------------------------------------------------------------------------------

void IpcWakeWord::Wait(uint32_t seen, int timeoutMs) noexcept {
  const int saved = errno;
  timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  // Not a private futex: the word may be shared with another process.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Seq), FUTEX_WAIT, seen, &timeout, nullptr, 0);
  errno = saved;
}

void IpcWakeWord::WakeAll() noexcept {
  Seq.fetch_add(1, std::memory_order_seq_cst);
  if (Sleepers.load(std::memory_order_seq_cst) == 0) return;
  const int saved = errno;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Seq), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
  errno = saved;
}

namespace {
// A ring's memory file of `total` bytes, sealed at that size and mapped (its pages unmade): its
// descriptor, or -1 (nothing kept) when the system cannot make one. Closed with the system call
// itself: inside a host process the library's own close wrapper would keep a kept number open.
int MakeRingFile(size_t total, struct stat& st, void*& map) noexcept {
  const int fd = memfd_create("ombrix-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  map = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(total)) == 0 &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0 && fstat(fd, &st) == 0)
    map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) return fd;
  syscall(SYS_close, fd);
  return -1;
}

// Makes the ring's file, its descriptor kept in the host (when kept) from the moment it exists.
int MakeKeptRingFile(TKeptDescriptors* kept, size_t total, struct stat& st, void*& map) noexcept {
  const int saved = errno;
  const int fd = kept ? kept->Make(TKeptDescriptors::kRing, [&] { return MakeRingFile(total, st, map); })
                      : MakeRingFile(total, st, map);
  errno = saved;
  return fd;
}
}  // namespace

IpcSharedRing* IpcSharedRing::CreateIn(void* storage, size_t size, TKeptDescriptors* kept) noexcept {
  if (size < kMinRing || size > kMaxRing || size % 4096 != 0) return nullptr;
  const size_t total = kHead + size;
  struct stat st {};
  void* map = nullptr;
  const int fd = MakeKeptRingFile(kept, total, st, map);
  if (fd < 0) return nullptr;
  auto* ring = new (storage) IpcSharedRing();
  ring->map_ = static_cast<char*>(map);
  ring->data_ = ring->map_ + kHead;
  ring->size_ = size;
  ring->dev_ = st.st_dev;
  ring->ino_ = st.st_ino;
  ring->kept_ = kept;
  ring->fd_ = kept ? -1 : fd;
  return ring;
}

std::unique_ptr<IpcSharedRing> IpcSharedRing::Create(size_t size, TKeptDescriptors* kept) noexcept {
  void* storage = ::operator new(sizeof(IpcSharedRing), std::nothrow);
  if (!storage) return nullptr;
  IpcSharedRing* ring = CreateIn(storage, size, kept);
  if (!ring) ::operator delete(storage);
  return std::unique_ptr<IpcSharedRing>(ring);
}

IpcSharedRing::~IpcSharedRing() {
  if (map_) munmap(map_, kHead + size_);
  if (ownTable_) return;  // (that table closes it)
  if (kept_) {
    // Closed only while it is still our file (a raw close of the host may have given the number to
    // something of the host's).
    if (Fd() >= 0)
      kept_->Close(TKeptDescriptors::kRing);
    else
      kept_->Forget(TKeptDescriptors::kRing);
  } else if (Fd() >= 0) {
    ::close(fd_);
  }
}

// Sequentially consistent, like the reader's store and the sleepers' count: a thread that counted
// itself asleep and then found nothing consumed is seen by the reader's check after its store.
uint64_t IpcSharedRing::Consumed() const noexcept { return ConsumedWord(map_)->load(std::memory_order_seq_cst); }

bool IpcSharedRing::ReaderGone() const noexcept { return GoneWord(map_)->load(std::memory_order_seq_cst) != 0; }

void IpcSharedRing::Resume(uint64_t position) const noexcept {
  std::atomic<uint64_t>& consumed = *ConsumedWord(map_);
  uint64_t now = consumed.load(std::memory_order_seq_cst);
  while (now < position && !consumed.compare_exchange_weak(now, position, std::memory_order_seq_cst)) {
  }
}

namespace {
// A record's head (see IpcSharedRing): the position word is the commit.
struct RecordHead {
  std::atomic<uint64_t> Position;
  uint32_t Length;
  uint32_t Span;  // 0: a jump to the next lap
};
static_assert(sizeof(RecordHead) == IpcSharedRing::kRecordHead && std::atomic<uint64_t>::is_always_lock_free);
RecordHead* HeadAt(char* data, size_t size, uint64_t position) {
  return reinterpret_cast<RecordHead*>(data + position % size);
}
}  // namespace

void IpcSharedRing::CommitRecord(uint64_t position, size_t length, uint64_t span) noexcept {
  RecordHead* head = HeadAt(data_, size_, position);
  head->Position.store(0, std::memory_order_relaxed);  // rewritten: not complete meanwhile
  std::atomic_thread_fence(std::memory_order_release);
  head->Length = static_cast<uint32_t>(length);
  head->Span = static_cast<uint32_t>(span);
  head->Position.store(position, std::memory_order_release);
}

void IpcSharedRing::CommitJump(uint64_t position) noexcept {
  if (size_ - position % size_ < kRecordHead) return;  // the reader wraps by itself there
  RecordHead* head = HeadAt(data_, size_, position);
  head->Length = 0;
  head->Span = 0;
  head->Position.store(position, std::memory_order_release);
}

IpcSharedRing::Claim IpcSharedRing::ClaimRecord(uint64_t position) noexcept {
  RecordHead* head = HeadAt(data_, size_, position);
  uint64_t now = position;
  if (head->Position.compare_exchange_strong(now, position | kClaimedBySender, std::memory_order_seq_cst))
    return Claim::Ours;
  if (now == (position | kClaimedBySender)) return Claim::Ours;
  return now == (position | kTakenByReader) ? Claim::TakenByReader : Claim::Gone;
}

bool IpcSharedRing::Renew(uint64_t from, uint64_t to, std::span<const uint64_t> unclaim) noexcept {
  if (to < from || to - from > size_) return false;
  // Mapped elsewhere first and moved over the old mapping in one call: the old one stays whole
  // until the new one is complete. Only the head and the bytes in use are copied (their pages are
  // made; the others stay unmade, as in a new ring).
  const size_t total = kHead + size_;
  struct stat st {};
  void* fresh = nullptr;
  // The old descriptor's number is the host's now: never closed by us.
  if (kept_) kept_->Forget(TKeptDescriptors::kRing);
  const int fd = MakeKeptRingFile(kept_, total, st, fresh);
  if (fd < 0) return false;
  char* copy = static_cast<char*>(fresh);
  std::memcpy(copy, map_, kHead);
  const size_t a = from % size_, b = to % size_;
  if (to - from == size_) {
    std::memcpy(copy + kHead, data_, size_);
  } else if (a <= b) {
    std::memcpy(copy + kHead + a, data_ + a, b - a);
  } else {
    std::memcpy(copy + kHead + a, data_ + a, size_ - a);
    std::memcpy(copy + kHead, data_, b);
  }
  for (const uint64_t position : unclaim)
    HeadAt(copy + kHead, size_, position)->Position.store(position, std::memory_order_relaxed);
  if (mremap(fresh, total, total, MREMAP_MAYMOVE | MREMAP_FIXED, map_) == MAP_FAILED) {
    munmap(fresh, total);
    if (kept_)
      kept_->Close(TKeptDescriptors::kRing);
    else
      syscall(SYS_close, fd);
    return false;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (!kept_) fd_ = fd;
  return true;
}

IpcWakeWord& IpcSharedRing::Room() const noexcept { return *RoomWord(map_); }

int IpcSharedRing::Fd() const noexcept {
  const int fd = kept_ ? kept_->Number(TKeptDescriptors::kRing) : fd_;
  struct stat st {};
  const int saved = errno;
  const bool ours = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  errno = saved;
  return ours ? fd : -1;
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
  ring_ = nullptr;  // the parent's
  resume_ = 0;      // the parent's position: the child's ring starts anew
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
  // the kernel says who did).
  const auto owner = ReadPeerCredentials(fd);
  const int ring = ring_->Fd();
  if (!owner || owner->Uid != geteuid() || ring < 0) return false;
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
