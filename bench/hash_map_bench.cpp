// The hash map against std::unordered_map<std::string, int32_t> over one million text keys, each
// phase timed for both in the same run: inserting every key into a new map, looking every key up in
// another order, and walking all entries. Counter "vs_std": our time divided by the standard map's
// (1.0 = as fast; the goal is at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vx/Format.h"
#include "vx/GenUtil.h"
#include "vx/HashMap.h"

namespace {

constexpr int32_t kKeys = 1000000;
using Clock = std::chrono::steady_clock;
using StdMap = std::unordered_map<std::string, int32_t>;

struct Keys {
  std::vector<std::string> Text;     // in insertion order
  std::vector<vx::Variant> Tagged;   // the same keys as tagged values
  std::vector<int32_t> LookupOrder;  // a shuffled order of the indexes
};

const Keys& TheKeys() {
  static const Keys keys = [] {
    Keys k;
    for (int32_t i = 0; i < kKeys; ++i) {
      k.Text.push_back(vx::Format("request-%07d", i));
      k.Tagged.emplace_back(k.Text.back());
      k.LookupOrder.push_back(i);
    }
    std::shuffle(k.LookupOrder.begin(), k.LookupOrder.end(), std::mt19937(1));
    return k;
  }();
  return keys;
}

vx::Ref<vx::IMap> FilledMap() {
  auto m = vx::NewHashMap(vx::dupIgnore, vx::tsNotThreadSafe);
  const Keys& k = TheKeys();
  for (int32_t i = 0; i < kKeys; ++i) m->Add(k.Tagged[i], vx::Variant(i));
  return m;
}

StdMap FilledStdMap() {
  StdMap m;
  const Keys& k = TheKeys();
  for (int32_t i = 0; i < kKeys; ++i) m.emplace(k.Text[i], i);
  return m;
}

// Runs ours and the standard map's phase alternately; reports ours as the iteration time.
template <class Ours, class Std>
void Compare(benchmark::State& state, Ours ours, Std standard) {
  vx::InitFoundation();
  TheKeys();
  std::chrono::duration<double> oursTime{0}, stdTime{0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    standard();
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    stdTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kKeys});
  state.counters["vs_std"] = oursTime.count() / stdTime.count();
}

void BM_MapInsert(benchmark::State& state) {
  Compare(
      state, [] { benchmark::DoNotOptimize(FilledMap()); }, [] { benchmark::DoNotOptimize(FilledStdMap()); });
}

void BM_MapLookup(benchmark::State& state) {
  const auto ours = FilledMap();
  const auto standard = FilledStdMap();
  const Keys& k = TheKeys();
  Compare(
      state,
      [&] {
        int64_t sum = 0;
        for (int32_t i : k.LookupOrder) sum += ours->Lookup(k.Tagged[i]).Get<int32_t>();
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        int64_t sum = 0;
        for (int32_t i : k.LookupOrder) sum += standard.find(k.Text[i])->second;
        benchmark::DoNotOptimize(sum);
      });
}

void BM_MapIterate(benchmark::State& state) {
  const auto ours = FilledMap();
  const auto standard = FilledStdMap();
  Compare(
      state,
      [&] {
        int64_t sum = 0;
        ours->Enum([&](const vx::Variant&, const vx::Variant&, vx::Variant& v) { sum += v.Get<int32_t>(); });
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        int64_t sum = 0;
        for (const auto& [key, value] : standard) sum += value;
        benchmark::DoNotOptimize(sum);
      });
}

BENCHMARK(BM_MapInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MapLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MapIterate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
