// Uncontended lock and unlock: the library's spin lock against std::mutex (the baseline), and the
// nested (reentrant) case against std::recursive_mutex. The process is made multi-threaded first:
// glibc's mutexes skip their atomic operations while a process has a single thread, which the
// processes the library runs in rarely are.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "vx/Lock.h"

namespace {

void MultiThreaded() {
  static const bool once = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)once;
}

void BM_StdMutex(benchmark::State& state) {
  MultiThreaded();
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_StdMutex);

void BM_SpinLock(benchmark::State& state) {
  MultiThreaded();
  vx::TSpinLock lock(1, 3000);
  for (auto _ : state) {
    lock.Acquire();
    benchmark::ClobberMemory();
    lock.Release();
  }
}
BENCHMARK(BM_SpinLock);

void BM_StdRecursiveMutexNested(benchmark::State& state) {
  MultiThreaded();
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
    m.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutexNested);

void BM_SpinLockNested(benchmark::State& state) {
  MultiThreaded();
  vx::TSpinLock lock(1, 3000);
  for (auto _ : state) {
    lock.Acquire();
    lock.Acquire();
    benchmark::ClobberMemory();
    lock.Release();
    lock.Release();
  }
}
BENCHMARK(BM_SpinLockNested);

}  // namespace
