// The injection tests' target: inject_test_client started with its standard input and output on
// pipes and descriptor 197 (where inject_test_probe reports) on a third pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace plat::testing {

inline constexpr int kReportFd = 197;
inline const char* const kClientPath = INJECT_TEST_CLIENT;
inline const char* const kProbePath = INJECT_TEST_PROBE;

class TestClient {
 public:
  // Starts the client in that mode and waits for its "ready".
  explicit TestClient(const char* mode);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  pid_t Pid() const { return pid_; }
  int Output() const { return out_; }
  bool Started() const { return ready_; }
  // Sends a line and waits for the "pong".
  bool Ping(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // The reports the probe wrote within `wait` (a quiet pause of `wait` ends the reading).
  std::string Reports(std::chrono::milliseconds wait = std::chrono::milliseconds(300));
  // Neither stopped nor traced nor ended.
  bool RunsFree() const;
  // CPU time used so far, in clock ticks.
  unsigned long CpuTicks() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, reports_ = -1;
  bool ready_ = false;
};

// Whether any process of the machine runs as uid (its real user id).
bool UserHasProcesses(uid_t uid);

// Runs body in a forked child that has become uid (also as its group, without supplementary groups)
// and returns the text body answered; "could not become the user" when the change failed. Root only.
// Waits until the child ends, or `wait` passes without a word from it.
std::string RunAsUser(uid_t uid, const std::function<std::string()>& body, std::chrono::milliseconds wait);

// Reads what a descriptor delivers until `until` appears or `wait` passes without data.
std::string ReadUntil(int fd, std::string_view until, std::chrono::milliseconds wait);

}  // namespace plat::testing
