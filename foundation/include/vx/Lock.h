// The library's synchronisation objects: a reentrant spin lock for short sections, a critical
// section with a spin count, an event, and a reentrant multi-reader single-writer lock.
//
// Thread ids are the kernel's (gettid), never 0.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <forward_list>

#include "vx/Interface.h"

namespace vx {

// The calling thread's kernel id, cached per thread (refreshed in a forked child).
uint32_t CurrentThreadId() noexcept;

// ---- Spin lock ----------------------------------------------------------------------------------

// A reentrant lock that never enters the kernel unless it has to wait. Acquire tries to take the
// owner word by compare-and-swap; it then spins SpinCount rounds of a processor pause, and after
// that sleeps between attempts, the delay growing 0, 1, 3, 7 ... ms while below MaxSleep (with
// MaxSleep 1: 0, 1, 1, 1 ... ms). Release by the owner counts one level down and frees the lock at
// 0; a release by any other thread changes nothing. Neither allocates.
//
// Fork: every spin lock of the module is known to a registry, and the fork handlers installed by
// InitFoundation free in the child each lock that a thread other than the forking one held (that
// thread does not exist there), and hand the forking thread's own locks to its new id.
class TSpinLock {
 public:
  TSpinLock(uint32_t maxSleep, uint32_t spinCount);
  ~TSpinLock();
  TSpinLock(const TSpinLock&) = delete;
  TSpinLock& operator=(const TSpinLock&) = delete;

  void Acquire() noexcept;
  void Release() noexcept;
  // For std::lock_guard and std::scoped_lock.
  void lock() noexcept { Acquire(); }
  void unlock() noexcept { Release(); }

  // The value given, or 0 when the process may run on fewer than 2 processors.
  void SetSpinCount(uint32_t value);
  uint32_t GetSpinCount() const noexcept { return spinCount_; }
  uint32_t GetMaxSleep() const noexcept { return maxSleep_; }
  // The owner's thread id, 0 when free.
  uint32_t OwnerThreadId() const noexcept { return owner_.load(std::memory_order_relaxed); }
  // The owner's nesting depth; meaningful only on the owning thread.
  uint32_t RecursionCount() const noexcept { return count_; }

 private:
  friend struct SpinLockRegistry;
  [[nodiscard]] bool TryTake(uint32_t self) noexcept;

  std::atomic<uint32_t> owner_{0};
  uint32_t count_ = 0;  // touched only by the owner
  uint32_t spinCount_ = 0;
  uint32_t maxSleep_;
  TSpinLock* prev_ = nullptr;  // registry links
  TSpinLock* next_ = nullptr;
};

// ---- Critical section ---------------------------------------------------------------------------

// A reentrant mutual-exclusion lock. Enter and Leave are its Acquire and Release (Release is the
// reference-count operation here); lock and unlock serve std::lock_guard.
struct ICriticalSection : virtual IInterface {
  VX_IID("{0D998795-FC55-4BE8-A9FB-F073BF94F044}");
  virtual void Enter() = 0;
  // Leaving a section the calling thread does not hold raises EOSError.
  virtual void Leave() = 0;
  virtual uint32_t GetSpinCount() = 0;
  virtual void SetSpinCount(uint32_t value) = 0;
  void lock() { Enter(); }
  void unlock() { Leave(); }
};

// A new critical section with spin count 400.
Ref<ICriticalSection> NewCriticalSection();

// ---- Event --------------------------------------------------------------------------------------

struct IEvent : virtual IInterface {
  VX_IID("{3868C98C-BDF6-422D-8B09-C0DD94120368}");
  // Waits until the event is signalled (true) or timeoutMs passed (false); a negative timeout
  // waits without limit. An auto-reset event is reset by the wait it ends.
  virtual bool WaitFor(int32_t timeoutMs) = 0;
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
};

// A new unnamed event.
Ref<IEvent> NewEvent(bool manualReset, bool initialState);

// ---- Read-write lock ----------------------------------------------------------------------------

// Per-thread counters of the calling thread: 16 buckets of nodes {thread id, count}.
class TvxThreadRecursionCount {
 public:
  // Adds n to the calling thread's count, creating its node when absent.
  void Add(int32_t n);
  // Adds 1 when the calling thread has a node; tells whether it had.
  bool IncrementIfPresent();
  // Subtracts 1 and drops the node at 0. Raises EvxValidation when the thread has no node.
  void Decrement();
  // Drops the calling thread's node; returns the count it had (0 when none).
  int32_t Remove();
  bool IsEmpty() const noexcept { return nodeCount_ == 0; }

 private:
  struct Node {
    uint32_t ThreadId;
    int32_t Count;
  };
  using Bucket = std::forward_list<Node>;
  static Bucket& BucketOf(std::array<Bucket, 16>& b, uint32_t id) { return b[(id ^ (id >> 8)) & 15]; }
  Node* Find(uint32_t id);

  std::array<Bucket, 16> buckets_;
  int32_t nodeCount_ = 0;
};

// A reentrant multi-reader single-writer lock that prefers writers. A reader may read again; the
// writer may write again and may read freely while it writes; a reader that asks to write gives
// up its read locks while it waits and gets them back at its last EndWrite. BeginWrite's result
// tells such a thread that no other writer came between its reads and its write (it is false for
// a thread that held no read locks).
struct IReadWriteSync : virtual IInterface {
  VX_IID("{7B108C52-1D8F-4CDB-9CDF-57E071193D3F}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
};

Ref<IReadWriteSync> NewReadWriteSync();

class TvxReadWriteSyncWindows : public TInterfacedObject, public virtual IReadWriteSync {
 public:
  TvxReadWriteSyncWindows();
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;

  // Snapshots for diagnostics and tests.
  uint32_t WriterId();
  int32_t WaitingWriters();

 private:
  void LeaveWaitingWriters();

  Ref<ICriticalSection> state_;
  TvxThreadRecursionCount readers_;
  Ref<IEvent> noReaders_;
  Ref<IEvent> noWriter_;
  Ref<IEvent> noWaitingWriters_;
  int32_t waitingWriters_ = 0;
  uint32_t writerId_ = 0;
  int32_t writeRecursion_ = 0;
  int32_t savedReadCount_ = 0;
  int32_t revision_ = 0;
};

}  // namespace vx
