// A call into a running process at a safe point: the detach function of a library the client holds,
// called the way removal calls it (the checks, the symbol look-up, the safe point, the call, the
// restore), against the baseline of only stopping the client's thread and letting it go (seize,
// interrupt, detach). The client waits in poll, as most desktop programs do. Needs ptrace.
#include <benchmark/benchmark.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include "TestClient.h"
#include "plat/Inject.h"

namespace {

using plat::testing::kProbePath;
using plat::testing::TestClient;

void BM_StopAndResumeThread(benchmark::State& state) {
  TestClient client("poll");
  for (auto _ : state) {
    if (::ptrace(PTRACE_SEIZE, client.Pid(), nullptr, 0) != 0) {
      state.SkipWithError("ptrace is not permitted here");
      return;
    }
    ::ptrace(PTRACE_INTERRUPT, client.Pid(), nullptr, nullptr);
    int status = 0;
    ::waitpid(client.Pid(), &status, __WALL);
    ::ptrace(PTRACE_DETACH, client.Pid(), nullptr, 0);
  }
}
BENCHMARK(BM_StopAndResumeThread)->Unit(benchmark::kMicrosecond);

void BM_CallLibraryFunctionAtSafePoint(benchmark::State& state) {
  TestClient client("poll");
  if (plat::InjectLibrary(client.Pid(), kProbePath).Error) {
    state.SkipWithError("could not inject the probe (ptrace not permitted?)");
    return;
  }
  for (auto _ : state) {
    plat::ProcessOutcome outcome = plat::CallLibraryFunction(client.Pid(), kProbePath, "taplin_detach");
    if (outcome.Error) {
      state.SkipWithError(outcome.Message.c_str());
      return;
    }
    client.Reports(std::chrono::milliseconds(0));
  }
}
BENCHMARK(BM_CallLibraryFunctionAtSafePoint)->Unit(benchmark::kMicrosecond);

}  // namespace
