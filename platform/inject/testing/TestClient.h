// The injection tests' target: inject_test_client started with its standard input and output on
// pipes and descriptor 197 (where inject_test_probe reports) on a third pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::testing {

inline constexpr int kReportFd = 197;
inline const char* const kClientPath = INJECT_TEST_CLIENT;
inline const char* const kStaticClientPath = INJECT_TEST_STATIC_CLIENT;  // the same, linked statically
inline const char* const kProbePath = INJECT_TEST_PROBE;
inline const char* const kSlowInitPath = INJECT_TEST_SLOW_INIT;  // its constructor reads descriptor 3
inline const char* const kWaiterPath = INJECT_TEST_WAITER;       // waits once, tells how the call ended
// The probe's function that a removal calls; it bears the hook library's name, so that the injection
// service's test can hand the probe to the service in the hook library's place.
inline constexpr char kProbeDetachSymbol[] = "taplin_detach";

class TestClient {
 public:
  // Starts the client in that mode and waits for its "ready".
  explicit TestClient(const char* mode);
  // Starts another program (argv[0] a path) the same way, with the variables of env ("NAME=value")
  // in place of the inherited ones of those names, and waits for its "ready". A descriptor `waitOn`
  // other than -1 becomes the client's descriptor 3 (what it waits on).
  TestClient(const std::vector<std::string>& argv, const std::vector<std::string>& env, int waitOn = -1);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  pid_t Pid() const { return pid_; }
  int Output() const { return out_; }
  bool Started() const { return ready_; }
  // Sends a line and waits for the "pong".
  bool Ping(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // Sends a line (the newline is added).
  bool Send(std::string_view line);
  // Sends a line and answers the next line of output without its newline ("" when none came).
  std::string Ask(std::string_view line, std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // The reports the probe wrote within `wait` (a quiet pause of `wait` ends the reading).
  std::string Reports(std::chrono::milliseconds wait = std::chrono::milliseconds(300));
  // Neither stopped nor traced nor ended.
  bool RunsFree() const;
  // CPU time used so far, in clock ticks.
  unsigned long CpuTicks() const;
  // How the client ended ("exit 0", "signal 11"), waiting up to `wait` for it; "running" else.
  std::string Ending(std::chrono::milliseconds wait);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, reports_ = -1;
  bool ready_ = false;

  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int waitOn);
};

// A user id that no process of the machine has, picked from a range by our process id so that test
// programs running at the same time (each with a session of its own) do not meet.
uid_t UnusedUser();

// Runs body in a child process that has become the user uid (root only: it needs the rights to
// change user) and answers the text body returned, or why it could not run. Waits up to `wait`.
std::string RunAsUser(uid_t uid, const std::function<std::string()>& body, std::chrono::milliseconds wait);

// How many threads the process has now (0 when it is gone).
size_t ThreadCount(pid_t pid);

// Reads what a descriptor delivers until `until` appears or `wait` passes without data.
std::string ReadUntil(int fd, std::string_view until, std::chrono::milliseconds wait);

}  // namespace plat::testing
