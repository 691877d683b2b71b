// The identity rendezvous: a tiny shared object that every library module of a process links. The
// dynamic loader maps it once per process, and it is never unloaded (-z nodelete), so modules that
// load after the first one has gone still join the same sequence. No named kernel object is involved.
#include <atomic>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::atomic<uint64_t>* vx_identity_shared_counter_v1() {
  static std::atomic<uint64_t> counter{0x8000000000000000ull};
  return &counter;
}
