// The end-to-end tests' servers and helpers: the local HTTP and HTTPS test server on 127.0.0.1 that
// every end-to-end test shares (capture_hook_test_support's https_server.py), started without capture.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "https_server.h"

extern char** environ;

namespace satest {

using namespace std::chrono_literals;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The interpreter itself (TAPLIN_PYTHON), never a launcher script that would start first.
inline std::string Python() { return TAPLIN_PYTHON; }

inline bool OnPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Starts argv without capture, with this process's environment changed by vars ("NAME=value").
inline pid_t SpawnPlain(std::vector<std::string> args, const std::vector<std::string>& vars = {}) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(vars);
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(vars.begin(), vars.end(), [&](const std::string& v) { return v.starts_with(name); }))
      env.emplace_back(entry);
  }
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// The test servers in dir, run without capture; they end with the object. GET /hello.txt, GET
// /data.json and POST /echo give the end-to-end tests' answers, /builder/echo the request it got
// (see https_server.py); the ports are 0 when the server did not start.
class Servers {
 public:
  explicit Servers(const std::string& dir) : server_(dir) {}
  int Http() const { return server_.HttpPort(); }
  int Https() const { return server_.HttpsPort(); }
  // The certificate the HTTPS server presents, for a client that is to trust it.
  std::string CertificatePath() const { return server_.CertificatePath(); }
  // What the server received and answered, in order.
  std::vector<taplin::test::HttpsTestServer::Exchange> Exchanges() const { return server_.Exchanges(); }

 private:
  taplin::test::HttpsTestServer server_;
};

}  // namespace satest
