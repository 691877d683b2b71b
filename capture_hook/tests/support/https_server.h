// The local HTTP/HTTPS test server (https_server.py next to this header) for end-to-end tests:
// started in a folder of the test's own, it makes a throwaway certificate and serves on
// 127.0.0.1 (and plain HTTP on 127.0.0.2); Exchanges() answers what it received and sent, byte for byte.
//
// Needs the compile definitions TAPLIN_HTTPS_SERVER (the script's path) and TAPLIN_PYTHON (the
// interpreter itself, not a launcher script in front of it), and nlohmann_json.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace taplin::test {

class HttpsTestServer {
 public:
  struct Exchange {
    bool tls = false;
    std::string request, response;  // the exact bytes
  };

  // Starts the server in dir (an existing, empty folder) and waits until it listens: it writes its
  // ports to a pipe once both listen, so the wait ends at that moment (or at once when it fails).
  // Running() tells whether it did within 20 s. With serveFiles, GET /files/NAME answers
  // dir/files/NAME (see https_server.py).
  explicit HttpsTestServer(std::string dir, bool serveFiles = false) : dir_(std::move(dir)) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {TAPLIN_PYTHON, TAPLIN_HTTPS_SERVER, "--dir", dir_, "--timeout", "300",
                                     "--ready-fd", "3"};
    if (serveFiles) args.push_back("--files");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pipe's write end becomes the server's descriptor 3 (dup2 leaves it open across exec); the
    // server gets default signal handling, so SIGTERM ends it whatever this process blocks.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, term;
    sigemptyset(&none);
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &term);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{ready[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) break;
      char buffer[64];
      const ssize_t n = read(ready[0], buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) break;  // the server ended before it listened
      if (n > 0) line.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (std::sscanf(line.c_str(), "%d %d %d %d", &httpPort_, &httpsPort_, &secondHttpPort_, &otherHostPort_) < 2)
      httpPort_ = httpsPort_ = 0;
  }
  ~HttpsTestServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 400; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool Running() const { return httpsPort_ > 0; }
  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }
  // Plain HTTP on a second port of 127.0.0.1, and on a port of 127.0.0.2 (0 where that address
  // cannot be had): for redirections to another port and to another host.
  int SecondHttpPort() const { return secondHttpPort_; }
  int OtherHostPort() const { return otherHostPort_; }
  // The certificate the server presents (PEM), for clients that want to trust it.
  std::string CertificatePath() const { return dir_ + "/cert.pem"; }

  // Every exchange so far, in the order the server answered them.
  std::vector<Exchange> Exchanges() const {
    std::vector<Exchange> all;
    std::ifstream in(dir_ + "/exchanges.jsonl");
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded()) continue;
      all.push_back({j.value("tls", false), Latin1(j.value("request", "")), Latin1(j.value("response", ""))});
    }
    return all;
  }

 private:
  // The server writes bytes as Latin-1 text; JSON gives them back as UTF-8.
  static std::string Latin1(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c >= 0xC0 && i + 1 < utf8.size()) {
        bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      } else {
        bytes += static_cast<char>(c);
      }
    }
    return bytes;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int httpPort_ = 0, httpsPort_ = 0, secondHttpPort_ = 0, otherHostPort_ = 0;
};

}  // namespace taplin::test
