// The local HTTP/HTTPS test server (https_server.py next to this header) for end-to-end tests:
// started in a folder of the test's own, it makes a throwaway certificate and serves on
// 127.0.0.1; Exchanges() answers what it received and sent, byte for byte.
//
// Needs the compile definition TAPLIN_HTTPS_SERVER (the script's path) and nlohmann_json.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

  // Starts the server in dir (an existing, empty folder) and waits until it listens; Running()
  // tells whether it did within 20 s. With serveFiles, GET /files/NAME answers dir/files/NAME (see
  // https_server.py).
  explicit HttpsTestServer(std::string dir, bool serveFiles = false) : dir_(std::move(dir)) {
    std::string script = TAPLIN_HTTPS_SERVER, flag = "--dir", timeout = "--timeout", seconds = "300";
    std::string python = "python3", files = "--files";
    char* argv[] = {python.data(), script.data(), flag.data(),   dir_.data(),
                    timeout.data(), seconds.data(), serveFiles ? files.data() : nullptr, nullptr};
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      std::ifstream ports(dir_ + "/ports");
      if (ports >> httpPort_ >> httpsPort_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~HttpsTestServer() {
    if (pid_ <= 0) return;
    std::ofstream(dir_ + "/stop").put('\n');
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool Running() const { return httpsPort_ > 0; }
  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }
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
  int httpPort_ = 0, httpsPort_ = 0;
};

}  // namespace taplin::test
