/*
 * Tests the locking primitives of vx/Lock.h: the reentrant spin lock, the critical section, the
 * event, the per-thread recursion counter, and the read-write lock with its writer preference and
 * read-to-write upgrade. Cross-thread tests coordinate with latches and futures and record the
 * order of their steps in a StepLog. Every wait is bounded by Eventually or Finishes, which give
 * up after kGuard. ErrorOf captures the text of a given exception type and yields "<no error>"
 * when nothing is raised.
 */
#include "vx/Lock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vx/GenUtil.h"
#include "error_text.h"

namespace vx {
namespace {

// Deadlock guard for the waits below: a condition that never comes fails the test instead of
// hanging it. Nothing is timed; the limit is far beyond any real wait.
constexpr auto kGuard = std::chrono::seconds(20);

// Polls the condition, yielding between checks, and returns false once kGuard has passed without
// the condition holding.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// True when the future completes within kGuard.
bool Finishes(std::future<void>& f) { return f.wait_for(kGuard) == std::future_status::ready; }

using test::ErrorOf;

// A log of steps taken by several threads, in the order they happened.
struct StepLog {
  // Guards steps, which several threads append to concurrently.
  std::mutex m;
  std::string steps;
  // Appends the step followed by a space, so a finished log reads like "a b c ".
  void Add(const std::string& s) {
    std::lock_guard g(m);
    steps += s + " ";
  }
  std::string Get() {
    std::lock_guard g(m);
    return steps;
  }
};

// ---- Spin lock ----------------------------------------------------------------------------------

TEST(SpinLock, ReentrantOwnerMustReleaseEveryLevel) {
  // Three acquires by the same thread raise the recursion count to 3 without blocking.
  TSpinLock lock(1, 3000);
  lock.Acquire();
  lock.Acquire();
  lock.Acquire();
  EXPECT_EQ(lock.OwnerThreadId(), CurrentThreadId());
  EXPECT_EQ(lock.RecursionCount(), 3u);

  std::atomic<bool> got{false};
  // The other thread blocks in Acquire until the owner has released all three levels.
  std::thread other([&] {
    lock.Acquire();
    got = true;
    lock.Release();
  });
  lock.Release();
  lock.Release();
  EXPECT_EQ(lock.OwnerThreadId(), CurrentThreadId());
  // After two of the three releases the lock is still held, so the other thread cannot have it
  // yet.
  EXPECT_FALSE(got);
  lock.Release();
  other.join();
  EXPECT_TRUE(got);
  // An owner id of 0 means no thread holds the lock.
  EXPECT_EQ(lock.OwnerThreadId(), 0u);
}

TEST(SpinLock, ReleaseByAnotherThreadChangesNothing) {
  TSpinLock lock(1, 3000);
  lock.Acquire();
  // A Release from a thread that does not own the lock is ignored rather than raising.
  std::thread([&] { lock.Release(); }).join();
  EXPECT_EQ(lock.OwnerThreadId(), CurrentThreadId());
  EXPECT_EQ(lock.RecursionCount(), 1u);
  lock.Release();
  EXPECT_EQ(lock.OwnerThreadId(), 0u);
  lock.Release();  // not held at all: ignored too
  EXPECT_EQ(lock.OwnerThreadId(), 0u);
}

TEST(SpinLock, ExcludesOtherThreads) {
  // Runs once with a spin count of 0 and once with 3000; the second constructor argument is the
  // value GetSpinCount reports.
  for (uint32_t spin : {0u, 3000u}) {
    TSpinLock lock(1, spin);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          std::lock_guard g(lock);
          // The nested guard takes the lock a second time on the same thread. std::lock_guard can
          // be used because TSpinLock provides lock and unlock.
          std::lock_guard nested(lock);
          ++counter;
        }
      });
    for (auto& t : threads) t.join();
    // 4 threads times 20000 increments; any update lost to overlapping holders would leave fewer
    // than 80000.
    EXPECT_EQ(counter, 80000);
  }
}

TEST(SpinLock, NoSpinningOnASingleProcessor) {
  // Pins a new thread to the CPU it is running on. sched_setaffinity with pid 0 restricts only the
  // calling thread, not the test process.
  std::thread([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    TSpinLock lock(1, 3000);
    // With a single usable processor the spin count becomes 0, although 3000 was asked for, and
    // GetMaxSleep reports 1.
    EXPECT_EQ(lock.GetSpinCount(), 0u);
    EXPECT_EQ(lock.GetMaxSleep(), 1u);
  }).join();
  if (std::thread::hardware_concurrency() >= 2) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // The requested spin count is expected back only where at least two CPUs exist and are
    // allowed.
    if (CPU_COUNT(&all) >= 2) {
      EXPECT_EQ(TSpinLock(1, 3000).GetSpinCount(), 3000u);
    }
  }
}

// In a forked child only the forking thread exists: a lock another thread held is free there, and
// the forking thread keeps its own under its new id.
TEST(SpinLock, ForkedChildInheritsNoLockOfAVanishedThread) {
  TSpinLock heldByOther(1, 3000);
  TSpinLock heldBySelf(1, 3000);
  heldBySelf.Acquire();
  heldBySelf.Acquire();
  // taken signals that the other thread holds its lock; done keeps it holding that lock across the
  // fork.
  std::latch taken(1), done(1);
  std::thread other([&] {
    heldByOther.Acquire();
    taken.count_down();
    done.wait();
    heldByOther.Release();
  });
  taken.wait();
  const uint32_t parentId = CurrentThreadId();

  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(20);  // a lock left held would hang the child: let it die instead
    int fails = 0;
    // Each failed check adds one to the child's exit status, which the parent reads through
    // WEXITSTATUS.
    fails += CurrentThreadId() == parentId;
    // In the child, the sole remaining thread must have a new id equal to the process id.
    fails += CurrentThreadId() != static_cast<uint32_t>(getpid());
    fails += heldByOther.OwnerThreadId() != 0;
    // The lock held by the thread that does not exist in the child can be taken without waiting.
    heldByOther.Acquire();
    heldByOther.Release();
    // The forking thread keeps both levels of its own lock under its new id.
    fails += heldBySelf.OwnerThreadId() != CurrentThreadId();
    heldBySelf.Release();
    heldBySelf.Release();
    fails += heldBySelf.OwnerThreadId() != 0;
    // _exit ends the child without running exit handlers or gtest teardown.
    _exit(fails);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The parent is untouched.
  EXPECT_EQ(CurrentThreadId(), parentId);
  // In the parent, the other thread still holds its lock, and this thread still holds both levels
  // of its own.
  EXPECT_NE(heldByOther.OwnerThreadId(), 0u);
  EXPECT_EQ(heldBySelf.OwnerThreadId(), parentId);
  done.count_down();
  other.join();
  heldBySelf.Release();
  heldBySelf.Release();
}

// ---- Critical section and event -----------------------------------------------------------------

TEST(CriticalSection, ReentrantWithSpinCount) {
  Ref<ICriticalSection> cs = NewCriticalSection();
  // A new critical section reports a spin count of 400.
  EXPECT_EQ(cs->GetSpinCount(), 400u);
  cs->SetSpinCount(1000);
  EXPECT_EQ(cs->GetSpinCount(), 1000u);
  EXPECT_TRUE(Supports<ICriticalSection>(cs));

  cs->Enter();
  cs->Enter();
  // One level remains held after two Enters and one Leave.
  cs->Leave();
  std::promise<void> entered;
  auto f = entered.get_future();
  std::thread other([&] {
    // The other thread can enter only after the second Leave, so the future becomes ready only
    // then.
    std::lock_guard g(*cs);
    entered.set_value();
  });
  cs->Leave();
  EXPECT_TRUE(Finishes(f));
  other.join();
}

TEST(CriticalSection, LeavingWithoutHoldingRaises) {
  Ref<ICriticalSection> cs = NewCriticalSection();
  // Leave without holding the section raises an EOSError, and so does a Leave from a thread other
  // than the owner.
  EXPECT_NE(ErrorOf<EOSError>([&] { cs->Leave(); }), "<no error>");
  cs->Enter();
  std::string foreign;
  std::thread([&] { foreign = ErrorOf<EOSError>([&] { cs->Leave(); }); }).join();
  EXPECT_NE(foreign, "<no error>");
  cs->Leave();
}

TEST(Event, WaitAndReset) {
  // The checks show that NewEvent's first argument selects manual reset and the second sets the
  // initial signalled state.
  Ref<IEvent> manual = NewEvent(true, false);
  EXPECT_FALSE(manual->WaitFor(0));
  manual->SetEvent();
  EXPECT_TRUE(manual->WaitFor(0));
  EXPECT_TRUE(manual->WaitFor(0));  // stays signalled
  manual->ResetEvent();
  EXPECT_FALSE(manual->WaitFor(0));

  Ref<IEvent> automatic = NewEvent(false, true);
  EXPECT_TRUE(automatic->WaitFor(0));
  EXPECT_FALSE(automatic->WaitFor(0));  // the wait reset it
  automatic->SetEvent();
  automatic->ResetEvent();
  // ResetEvent clears a set auto-reset event that nobody waited on, so even a short wait times
  // out.
  EXPECT_FALSE(automatic->WaitFor(1));
}

TEST(Event, WaitWithoutLimitEndsWhenSet) {
  for (bool manualReset : {true, false}) {
    Ref<IEvent> e = NewEvent(manualReset, false);
    // A limit of -1 waits without end. The waiter may start before or after SetEvent and must
    // return true either way.
    auto waiter = std::async(std::launch::async, [&] { EXPECT_TRUE(e->WaitFor(-1)); });
    e->SetEvent();
    EXPECT_TRUE(Finishes(waiter));
  }
}

// ---- Per-thread counters ------------------------------------------------------------------------

TEST(ThreadRecursionCount, CountsPerThread) {
  // Keeps a separate count for each thread.
  TvxThreadRecursionCount c;
  EXPECT_TRUE(c.IsEmpty());
  // For a thread with no entry, IncrementIfPresent changes nothing and returns false, and Remove
  // returns 0.
  EXPECT_FALSE(c.IncrementIfPresent());
  EXPECT_EQ(c.Remove(), 0);
  c.Add(2);
  // Raises this thread's count from 2 to 3.
  EXPECT_TRUE(c.IncrementIfPresent());
  std::thread([&] {
    // The other thread sees no entry of its own. Its Add and Remove leave the main thread's count
    // alone, and a Decrement with no entry raises.
    EXPECT_FALSE(c.IncrementIfPresent());
    c.Add(5);
    EXPECT_EQ(c.Remove(), 5);
    EXPECT_EQ(ErrorOf<EvxValidation>([&] { c.Decrement(); }),
              "vxLock.TvxThreadRecursionCount.Decrement: attempt to release a read-lock not owned by calling thread");
  }).join();
  c.Decrement();
  // One Decrement brings the count back to 2; Remove returns it and deletes the entry.
  EXPECT_EQ(c.Remove(), 2);
  EXPECT_TRUE(c.IsEmpty());
  c.Add(1);
  // A Decrement that reaches 0 removes the entry.
  c.Decrement();
  EXPECT_TRUE(c.IsEmpty());
}

// ---- Read-write lock ----------------------------------------------------------------------------

class ReadWriteSync : public ::testing::Test {
 protected:
  // Each test gets a fresh lock and a fresh log.
  Ref<TvxReadWriteSyncWindows> rw = MakeRef<TvxReadWriteSyncWindows>();
  StepLog log;

  // Runs body on a new thread; the future ends with it.
  std::future<void> Run(std::function<void()> body) { return std::async(std::launch::async, std::move(body)); }
  // Polls until the lock reports the given writer. The tests below rely on a writer's id being set
  // while it still waits for readers.
  bool WriterIs(uint32_t id) {
    return Eventually([&] { return rw->WriterId() == id; });
  }
};

TEST_F(ReadWriteSync, ReadersTogetherWriterAfterThemLateReaderAfterWriter) {
  std::latch bothReading(2), releaseReaders(1);
  std::atomic<uint32_t> writerId{0};
  // Each reader keeps its read lock until releaseReaders opens, and logs its end before releasing.
  auto reader = [&](const std::string& name) {
    return Run([&, name] {
      rw->BeginRead();
      bothReading.count_down();
      releaseReaders.wait();
      log.Add(name + "-end");
      rw->EndRead();
    });
  };
  auto r1 = reader("r1");
  auto r2 = reader("r2");
  bothReading.wait();  // two readers hold the lock at once

  auto w = Run([&] {
    writerId = CurrentThreadId();
    // BeginWrite returns false for a thread that held no read locks.
    EXPECT_FALSE(rw->BeginWrite());  // held no read locks
    log.Add("w");
    rw->EndWrite();
  });
  ASSERT_TRUE(Eventually([&] { return writerId != 0; }));
  // WriterId already names the writer while it waits for the two readers.
  ASSERT_TRUE(WriterIs(writerId));  // the writer waits for the readers to leave

  // r3 asks for a read lock after the writer has started waiting, so it must wait until the writer
  // is done.
  auto r3 = Run([&] {
    rw->BeginRead();
    log.Add("r3");
    rw->EndRead();
  });
  releaseReaders.count_down();
  ASSERT_TRUE(Finishes(r1) && Finishes(r2) && Finishes(w) && Finishes(r3));
  const std::string steps = log.Get();
  // The two readers finish in either order, then the writer writes, then r3 reads.
  EXPECT_TRUE(steps == "r1-end r2-end w r3 " || steps == "r2-end r1-end w r3 ") << steps;
}

TEST_F(ReadWriteSync, WaitingWriterGoesBeforeNewReaders) {
  // The main thread writes; w2 waits behind it and is counted by WaitingWriters.
  rw->BeginWrite();
  auto w2 = Run([&] {
    rw->BeginWrite();
    log.Add("w2");
    rw->EndWrite();
  });
  ASSERT_TRUE(Eventually([&] { return rw->WaitingWriters() == 1; }));
  // r arrives after w2 started waiting, so when w1 ends, w2 writes before r reads.
  auto r = Run([&] {
    rw->BeginRead();
    log.Add("r");
    rw->EndRead();
  });
  log.Add("w1");
  rw->EndWrite();
  ASSERT_TRUE(Finishes(w2) && Finishes(r));
  EXPECT_EQ(log.Get(), "w1 w2 r ");
}

TEST_F(ReadWriteSync, UpgradeRestoresReadLocks) {
  // Another thread holds a read lock until released, so the upgrade below has to wait for it.
  std::latch otherReading(1), releaseOther(1);
  auto other = Run([&] {
    rw->BeginRead();
    otherReading.count_down();
    releaseOther.wait();
    log.Add("other-end");
    rw->EndRead();
  });
  otherReading.wait();

  const uint32_t self = CurrentThreadId();
  // This thread takes two read locks before upgrading.
  rw->BeginRead();
  rw->BeginRead();
  auto release = Run([&] {  // once this thread is the writer, waiting for the other reader
    EXPECT_TRUE(WriterIs(self));
    releaseOther.count_down();
  });
  // BeginWrite gives up this thread's read locks, becomes the writer and waits; true means no
  // other writer came in between.
  EXPECT_TRUE(rw->BeginWrite());  // no writer came between the reads and the write
  log.Add("write");
  ASSERT_TRUE(Finishes(release) && Finishes(other));

  rw->BeginRead();  // free while writing
  rw->EndRead();
  rw->EndRead();  // also free: these are not the saved read locks
  // EndWrite gives back the two read locks given up by the upgrade.
  rw->EndWrite();
  EXPECT_EQ(rw->WriterId(), 0u);

  // The two read locks are back: a writer must wait for both.
  auto writer = Run([&] {
    rw->BeginWrite();
    log.Add("writer");
    rw->EndWrite();
  });
  // The new writer has registered and now waits for both restored read locks.
  ASSERT_TRUE(Eventually([&] { return rw->WriterId() != 0; }));
  log.Add("end1");
  rw->EndRead();
  log.Add("end2");
  rw->EndRead();
  ASSERT_TRUE(Finishes(writer));
  EXPECT_EQ(log.Get(), "other-end write end1 end2 writer ");
  // Both restored locks are used up, so a further EndRead raises.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { rw->EndRead(); }),
            "vxLock.TvxThreadRecursionCount.Decrement: attempt to release a read-lock not owned by calling thread");
}

TEST_F(ReadWriteSync, UpgradeReportsAnInterveningWriter) {
  rw->BeginRead();
  auto w = Run([&] {
    EXPECT_FALSE(rw->BeginWrite());
    log.Add("w");
    rw->EndWrite();
  });
  // w is already the writer, waiting for this reader; it will write between this thread's read and
  // its write, so the upgrade must not report an undisturbed read.
  ASSERT_TRUE(Eventually([&] { return rw->WriterId() != 0; }));
  // The upgrade returns false because w wrote in between; this thread still becomes the writer
  // after w.
  EXPECT_FALSE(rw->BeginWrite());
  ASSERT_TRUE(Finishes(w));
  log.Add("upgraded");
  rw->EndWrite();
  rw->EndRead();
  EXPECT_EQ(log.Get(), "w upgraded ");
  // With both writers gone, nobody waits and no writer id is set.
  EXPECT_TRUE(rw->WaitingWriters() == 0 && rw->WriterId() == 0);
}

TEST_F(ReadWriteSync, ReentrantWriterAndMisuse) {
  // Releasing either kind of lock without holding it raises EvxValidation.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { rw->EndWrite(); }),
            "vxLock.TvxReadWriteSyncWindows.EndWrite: attempt to release a write-lock not owned by calling thread");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { rw->EndRead(); }),
            "vxLock.TvxThreadRecursionCount.Decrement: attempt to release a read-lock not owned by calling thread");
  rw->BeginWrite();
  // A nested BeginWrite by the current writer returns true.
  EXPECT_TRUE(rw->BeginWrite());  // nested
  std::string foreign;
  // EndWrite from a foreign thread raises and leaves the lock held.
  std::thread([&] { foreign = ErrorOf<EvxValidation>([&] { rw->EndWrite(); }); }).join();
  EXPECT_EQ(foreign,
            "vxLock.TvxReadWriteSyncWindows.EndWrite: attempt to release a write-lock not owned by calling thread");
  rw->EndWrite();
  // One EndWrite of the two leaves this thread as the writer.
  EXPECT_EQ(rw->WriterId(), CurrentThreadId());
  rw->EndWrite();
  EXPECT_EQ(rw->WriterId(), 0u);
  // A third EndWrite raises.
  EXPECT_NE(ErrorOf<EvxValidation>([&] { rw->EndWrite(); }), "<no error>");
  // The factory's IReadWriteSync supports the same read calls.
  Ref<IReadWriteSync> viaFactory = NewReadWriteSync();
  viaFactory->BeginRead();
  viaFactory->EndRead();
}

}  // namespace
}  // namespace vx
