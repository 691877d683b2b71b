#include "vx/Lock.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "vx/GenUtil.h"

namespace vx {

// ---- Thread ids ---------------------------------------------------------------------------------

namespace {
// Initial-exec so that reading it never allocates, also in a library loaded with dlopen.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t cachedThreadId = 0;
}  // namespace

uint32_t CurrentThreadId() noexcept {
  uint32_t id = cachedThreadId;
  if (id == 0) cachedThreadId = id = static_cast<uint32_t>(gettid());
  return id;
}

// ---- Spin lock ----------------------------------------------------------------------------------

namespace {

inline void CpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void SleepMs(uint32_t ms) noexcept {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int ProcessorCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace

// Every spin lock of this module, so that a forked child can free the locks of threads it lacks.
struct SpinLockRegistry {
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static TSpinLock*& Head() {
    static TSpinLock* head = nullptr;
    return head;
  }
  static void Link(TSpinLock* l) {
    std::lock_guard g(Mutex());
    l->next_ = Head();
    if (Head()) Head()->prev_ = l;
    Head() = l;
  }
  static void Unlink(TSpinLock* l) {
    std::lock_guard g(Mutex());
    (l->prev_ ? l->prev_->next_ : Head()) = l->next_;
    if (l->next_) l->next_->prev_ = l->prev_;
  }

  static void BeforeFork() { Mutex().lock(); }
  static void AfterForkInParent() { Mutex().unlock(); }
  // Only the forking thread lives on in the child, under a new id.
  static void AfterForkInChild() {
    const uint32_t oldId = cachedThreadId;
    const uint32_t newId = oldId ? static_cast<uint32_t>(gettid()) : 0;
    cachedThreadId = newId;
    for (TSpinLock* l = Head(); l; l = l->next_) {
      const uint32_t owner = l->owner_.load(std::memory_order_relaxed);
      if (owner == 0) continue;
      if (owner == oldId) {
        l->owner_.store(newId, std::memory_order_relaxed);
      } else {
        l->count_ = 0;
        l->owner_.store(0, std::memory_order_release);
      }
    }
    Mutex().unlock();
  }
};

void RegisterLock() {
  RegisterInterface<ICriticalSection>("ICriticalSection");
  RegisterInterface<IEvent>("IEvent");
  RegisterInterface<IReadWriteSync>("IReadWriteSync");
  pthread_atfork(&SpinLockRegistry::BeforeFork, &SpinLockRegistry::AfterForkInParent,
                 &SpinLockRegistry::AfterForkInChild);
}

TSpinLock::TSpinLock(uint32_t maxSleep, uint32_t spinCount) : maxSleep_(maxSleep) {
  SetSpinCount(spinCount);
  SpinLockRegistry::Link(this);
}

TSpinLock::~TSpinLock() { SpinLockRegistry::Unlink(this); }

void TSpinLock::SetSpinCount(uint32_t value) { spinCount_ = ProcessorCount() < 2 ? 0 : value; }

bool TSpinLock::TryTake(uint32_t self) noexcept {
  uint32_t expected = 0;
  return owner_.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed);
}

void TSpinLock::Acquire() noexcept {
  const uint32_t self = CurrentThreadId();
  // Only this thread can have made itself the owner, so a plain read tells a nested acquire.
  if (owner_.load(std::memory_order_relaxed) == self || TryTake(self)) {
    ++count_;
    return;
  }
  for (uint32_t round = spinCount_; round > 0; --round) {
    CpuPause();
    if (owner_.load(std::memory_order_relaxed) == 0) {
      if (TryTake(self)) {
        ++count_;
        return;
      }
      break;  // lost the race: wait by sleeping
    }
  }
  for (uint32_t delay = 0;;) {
    SleepMs(delay);
    CpuPause();
    if (owner_.load(std::memory_order_relaxed) == 0 && TryTake(self)) {
      ++count_;
      return;
    }
    if (delay < maxSleep_) delay = 2 * delay + 1;
  }
}

void TSpinLock::Release() noexcept {
  const uint32_t self = CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) != self) return;
  // Only the owner writes the owner word while it holds the lock, so a release store frees it.
  if (--count_ == 0) owner_.store(0, std::memory_order_release);
}

// ---- Critical section ---------------------------------------------------------------------------

namespace {

class TvxCriticalSection : public TInterfacedObject, public virtual ICriticalSection {
 public:
  explicit TvxCriticalSection(uint32_t spinCount) {
    if (int rc = pthread_mutex_init(&mutex_, nullptr))
      RaiseLastOSError("vxLock.TvxCriticalSection.Create: unable to initialize critical section", rc);
    SetSpinCount(spinCount);
  }
  ~TvxCriticalSection() override {
    DestructorGuard([this] {
      if (int rc = pthread_mutex_destroy(&mutex_)) RaiseLastOSError("", rc);
    });
  }

  // Reentrant: the owner only counts its nested entries; others spin briefly, then block.
  void Enter() override {
    const uint32_t self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    bool locked = false;
    for (uint32_t round = spins_.load(std::memory_order_relaxed); round > 0 && !locked; --round) {
      locked = pthread_mutex_trylock(&mutex_) == 0;
      if (!locked) CpuPause();
    }
    if (!locked) {
      if (int rc = pthread_mutex_lock(&mutex_)) RaiseLastOSError("", rc);
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  // A thread that does not hold the section gets the error the system gives for that (EPERM).
  void Leave() override {
    if (owner_.load(std::memory_order_relaxed) != CurrentThreadId()) RaiseLastOSError("", EPERM);
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
  }
  uint32_t GetSpinCount() override { return spinCount_.load(std::memory_order_relaxed); }
  void SetSpinCount(uint32_t value) override {
    spinCount_.store(value, std::memory_order_relaxed);
    spins_.store(ProcessorCount() < 2 ? 0 : value, std::memory_order_relaxed);
  }

 private:
  pthread_mutex_t mutex_;
  std::atomic<uint32_t> owner_{0};
  uint32_t depth_ = 0;  // touched only by the owner
  std::atomic<uint32_t> spinCount_{0};
  std::atomic<uint32_t> spins_{0};
};

// ---- Event --------------------------------------------------------------------------------------

// An event over a mutex and a condition variable: manual-reset events stay signalled until
// ResetEvent, auto-reset ones release one waiter and clear.
class TCondVarEvent : public TInterfacedObject, public virtual IEvent {
 public:
  TCondVarEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

  bool WaitFor(int32_t timeoutMs) override {
    std::unique_lock g(m_);
    auto signalled = [this] { return signalled_; };
    if (timeoutMs < 0)
      cv_.wait(g, signalled);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), signalled))
      return false;
    if (!manualReset_) signalled_ = false;
    return true;
  }
  void SetEvent() override {
    std::lock_guard g(m_);
    signalled_ = true;
    if (manualReset_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void ResetEvent() override {
    std::lock_guard g(m_);
    signalled_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signalled_;
};

}  // namespace

Ref<ICriticalSection> NewCriticalSection() { return MakeRef<TvxCriticalSection>(400); }

Ref<IEvent> NewEvent(bool manualReset, bool initialState) { return MakeRef<TCondVarEvent>(manualReset, initialState); }

// ---- Per-thread counters ------------------------------------------------------------------------

TvxThreadRecursionCount::Node* TvxThreadRecursionCount::Find(uint32_t id) {
  for (Node& n : BucketOf(buckets_, id))
    if (n.ThreadId == id) return &n;
  return nullptr;
}

void TvxThreadRecursionCount::Add(int32_t n) {
  const uint32_t id = CurrentThreadId();
  if (Node* node = Find(id)) {
    node->Count += n;
    return;
  }
  BucketOf(buckets_, id).push_front(Node{id, n});
  ++nodeCount_;
}

bool TvxThreadRecursionCount::IncrementIfPresent() {
  Node* node = Find(CurrentThreadId());
  if (node) ++node->Count;
  return node != nullptr;
}

void TvxThreadRecursionCount::Decrement() {
  const uint32_t id = CurrentThreadId();
  Node* node = Find(id);
  Validate(node != nullptr,
           "vxLock.TvxThreadRecursionCount.Decrement: attempt to release a read-lock not owned by calling thread");
  if (--node->Count == 0) {
    BucketOf(buckets_, id).remove_if([id](const Node& n) { return n.ThreadId == id; });
    --nodeCount_;
  }
}

int32_t TvxThreadRecursionCount::Remove() {
  const uint32_t id = CurrentThreadId();
  Node* node = Find(id);
  if (!node) return 0;
  const int32_t count = node->Count;
  BucketOf(buckets_, id).remove_if([id](const Node& n) { return n.ThreadId == id; });
  --nodeCount_;
  return count;
}

// ---- Read-write lock ----------------------------------------------------------------------------

Ref<IReadWriteSync> NewReadWriteSync() { return MakeRef<TvxReadWriteSyncWindows>(); }

TvxReadWriteSyncWindows::TvxReadWriteSyncWindows()
    : state_(NewCriticalSection()),
      noReaders_(NewEvent(/*manualReset=*/true, /*initialState=*/true)),
      noWriter_(NewEvent(/*manualReset=*/true, /*initialState=*/true)),
      noWaitingWriters_(NewEvent(/*manualReset=*/true, /*initialState=*/true)) {}

void TvxReadWriteSyncWindows::BeginRead() {
  const uint32_t self = CurrentThreadId();
  {
    std::lock_guard g(*state_);
    if (writerId_ == self || readers_.IncrementIfPresent()) return;
  }
  // Waiting writers go first: a new reader enters only when there is neither a writer nor one waiting.
  for (;;) {
    noWriter_->WaitFor(-1);
    noWaitingWriters_->WaitFor(-1);
    std::lock_guard g(*state_);
    if (writerId_ == 0 && waitingWriters_ == 0) {
      if (readers_.IsEmpty()) noReaders_->ResetEvent();
      readers_.Add(1);
      return;
    }
  }
}

void TvxReadWriteSyncWindows::EndRead() {
  std::lock_guard g(*state_);
  if (writerId_ == CurrentThreadId()) return;
  readers_.Decrement();
  if (readers_.IsEmpty()) noReaders_->SetEvent();
}

void TvxReadWriteSyncWindows::LeaveWaitingWriters() {
  std::lock_guard g(*state_);
  if (--waitingWriters_ == 0) noWaitingWriters_->SetEvent();
}

bool TvxReadWriteSyncWindows::BeginWrite() {
  const uint32_t self = CurrentThreadId();
  bool result = true;
  {
    std::lock_guard g(*state_);
    if (++waitingWriters_ == 1) noWaitingWriters_->ResetEvent();
  }
  try {
    bool nested = false;
    int32_t readCount = 0;
    int32_t revisionSeen = 0;
    bool writerBefore = false;
    {
      std::lock_guard g(*state_);
      if (writerId_ == self) {
        ++writeRecursion_;
        nested = true;
      } else {
        // Give up this thread's read locks while it waits, or two upgrading readers would wait
        // for each other.
        readCount = readers_.Remove();
        revisionSeen = revision_;
        // A writer that already holds the lock (waiting for the readers to leave) writes before
        // this thread does, although the revision it took is the one seen here.
        writerBefore = writerId_ != 0;
        if (readCount > 0 && readers_.IsEmpty()) noReaders_->SetEvent();
      }
    }
    while (!nested) {
      noWriter_->WaitFor(-1);
      std::lock_guard g(*state_);
      if (writerId_ != 0) continue;
      result = revision_ == revisionSeen && readCount > 0 && !writerBefore;
      revision_ = revision_ == INT32_MAX ? 0 : revision_ + 1;
      writerId_ = self;
      writeRecursion_ = 1;
      savedReadCount_ = readCount;
      noWriter_->ResetEvent();
      break;
    }
  } catch (...) {
    LeaveWaitingWriters();
    throw;
  }
  LeaveWaitingWriters();
  noReaders_->WaitFor(-1);
  return result;
}

void TvxReadWriteSyncWindows::EndWrite() {
  std::lock_guard g(*state_);
  Validate(writerId_ == CurrentThreadId(),
           "vxLock.TvxReadWriteSyncWindows.EndWrite: attempt to release a write-lock not owned by calling thread");
  if (--writeRecursion_ > 0) return;
  if (savedReadCount_ > 0) {
    readers_.Add(savedReadCount_);
    noReaders_->ResetEvent();
  }
  savedReadCount_ = 0;
  writerId_ = 0;
  noWriter_->SetEvent();
}

uint32_t TvxReadWriteSyncWindows::WriterId() {
  std::lock_guard g(*state_);
  return writerId_;
}

int32_t TvxReadWriteSyncWindows::WaitingWriters() {
  std::lock_guard g(*state_);
  return waitingWriters_;
}

}  // namespace vx
