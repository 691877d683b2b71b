// The shared ring: a sealed memory file the sending process writes whole messages into, handed to
// the queue's reader once so that what it holds reaches the program even if the sender ends at once.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "IpcQueueWire.h"
#include "plat/IpcQueue.h"

namespace plat {
using namespace wire;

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

}  // namespace plat
