// The program OmbrixStdV3 as a user meets it: from start to a window that is shown and answers
// (offscreen), against the start of a program that ends at once; and console mode's cost on a script
// of 1,000 small requests against the same script uncaptured.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <filesystem>

#include "sa/InstanceChannel.h"
#include "satest/E2eServers.h"
#include "vxtest/TempDir.h"

namespace {

// Runs argv with the variables changed; waits for its end; the wall time is the benchmark's.
int RunProgram(std::vector<std::string> argv, const std::vector<std::string>& vars) {
  const pid_t pid = satest::SpawnPlain(std::move(argv), vars);
  int status = -1;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> Env(const vxtest::TempDir& dir) {
  return {"XDG_RUNTIME_DIR=" + dir.Path(), "OMBRIX_SETTINGS_DIR=" + dir.File("settings"), "http_proxy=",
          "QT_QPA_PLATFORM=offscreen"};
}

// The program that ends at once (/INSTALL): loading it, no window.
void BM_ProgramStartEndsAtOnce(benchmark::State& state) {
  vxtest::TempDir dir;
  for (auto _ : state) RunProgram({OMBRIX_PROGRAM, "/INSTALL"}, Env(dir));
}

// From the start to the window shown: a hand-over is answered only once the event loop runs with
// the window shown.
void BM_ProgramStartToWindowShown(benchmark::State& state) {
  vxtest::TempDir dir;
  const std::string runtime = dir.File("ombrix");
  for (auto _ : state) {
    const pid_t pid = satest::SpawnPlain({OMBRIX_PROGRAM}, Env(dir));
    bool shown = false;
    for (int i = 0; i < 20000 && !shown; ++i) {
      shown = sa::HandOverToRunningInstance(runtime, std::nullopt, std::chrono::seconds(10)) ==
              sa::HandOverResult::Done;
      if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.PauseTiming();
    if (!shown) state.SkipWithError("the window did not answer");
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    state.ResumeTiming();
  }
}

class Requests1000 {
 public:
  Requests1000() : servers_(dir_.Path()) {
    script_ = dir_.File("fetch.sh");
    std::ofstream(script_) << "#!/bin/sh\nexec curl -q -sS --http1.1 'http://127.0.0.1:" << servers_.Http()
                           << "/hello.txt?[1-1000]' >/dev/null\n";
    ::chmod(script_.c_str(), 0700);
  }
  bool Ok() const { return servers_.Http() != 0; }
  const std::string& Script() const { return script_; }
  const vxtest::TempDir& Dir() const { return dir_; }

 private:
  vxtest::TempDir dir_;
  satest::Servers servers_;
  std::string script_;
};

void BM_Script1000RequestsUncaptured(benchmark::State& state) {
  Requests1000 r;
  if (!r.Ok()) return state.SkipWithError("the test server did not start");
  for (auto _ : state) RunProgram({r.Script()}, {"http_proxy="});
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Script1000RequestsConsoleMode(benchmark::State& state) {
  Requests1000 r;
  if (!r.Ok()) return state.SkipWithError("the test server did not start");
  // Without a display: the run as scripts and CI make it.
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + r.Dir().Path(), "http_proxy=", "DISPLAY=",
                                        "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const std::string out = r.Dir().File("out.xml");
  for (auto _ : state) {
    if (RunProgram({OMBRIX_PROGRAM, "/p" + r.Script(), "/d" + out, "/fCompact"}, env) != 0)
      return state.SkipWithError("the console run failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["log_bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

BENCHMARK(BM_ProgramStartEndsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ProgramStartToWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Script1000RequestsUncaptured)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Script1000RequestsConsoleMode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
