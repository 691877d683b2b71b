// What capture costs a real client: curl fetching over loopback HTTP and HTTPS from a server in
// this process, once plainly and once with the hook library preloaded and a capture queue taking
// its notifications, alternately in every iteration. The reported time is the captured run's;
// the counter "ratio" is captured time / plain time.
//   bulk:  one response of 1 GiB
//   small: 10,000 small requests over one kept-alive connection
// Needs curl and openssl on the path; run with --benchmark_min_time=1x or a few repetitions.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"

extern char** environ;

namespace {

constexpr uint64_t kBulkBytes = uint64_t(1) << 30;
constexpr int kSmallRequests = 10000;

// An HTTP/1.1 server on 127.0.0.1, plain or TLS: "/big" answers kBulkBytes, anything else "ok";
// connections stay open until the client closes.
class BenchServer {
 public:
  BenchServer(const std::string& dir, bool tls) {
    if (tls) {
      const std::string cmd =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
          "-subj /CN=127.0.0.1 -keyout '" +
          dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return;
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, (dir + "/cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BenchServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : connections_) t.join();
    if (listener_ >= 0) close(listener_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  int Port() const { return port_; }

 private:
  // Reads and writes of one connection, through TLS or not.
  struct Stream {
    int fd;
    SSL* ssl;
    long Read(char* b, size_t n) { return ssl ? SSL_read(ssl, b, static_cast<int>(n)) : read(fd, b, n); }
    bool WriteAll(const char* b, size_t n) {
      while (n > 0) {
        const long w = ssl ? SSL_write(ssl, b, static_cast<int>(n)) : write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    }
  };

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { Answer(fd); });
    }
  }
  void Answer(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(fd);
        return;
      }
    }
    Stream s{fd, ssl};
    std::string pending;
    std::vector<char> chunk(1 << 20, 'x');
    char buffer[16384];
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const long n = s.Read(buffer, sizeof buffer);
        if (n <= 0) goto done;
        pending.append(buffer, static_cast<size_t>(n));
      }
      const bool big = pending.compare(0, 9, "GET /big ") == 0;
      pending.erase(0, end + 4);
      const uint64_t length = big ? kBulkBytes : 2;
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
          "\r\n\r\n";
      if (!big) {  // one write: head and body in one segment
        const std::string answer = head + "ok";
        if (!s.WriteAll(answer.data(), answer.size())) break;
        continue;
      }
      if (!s.WriteAll(head.data(), head.size())) break;
      for (uint64_t sent = 0; sent < length; sent += chunk.size())
        if (!s.WriteAll(chunk.data(), chunk.size())) goto done;
    }
  done:
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// Runs curl with args (and, when captured, the library preloaded); answers its wall time in
// seconds, or a negative value when it failed.
double RunCurl(const std::vector<std::string>& args, const std::string& runtimeDir, bool captured) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  if (captured) env.push_back(std::string("LD_PRELOAD=") + TAPLIN_LIBRARY);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {"curl", "-q", "-sS", "--http1.1", "-k"};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

// state.range(0): 0 plain HTTP, 1 HTTPS; state.range(1): 0 bulk, 1 small requests.
void BM_CurlCapture(benchmark::State& state) {
  char pattern[] = "/tmp/taplin-bench-XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("mkdtemp");
  const std::string dir = pattern;
  const bool tls = state.range(0) == 1, small = state.range(1) == 1;
  {
    BenchServer server(dir, tls);
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    // The program's side of capture: a queue that takes every notification (and drops it).
    std::atomic<uint64_t> messages{0};
    std::error_code error;
    plat::IpcQueueOptions options;
    options.Dir = dir + "/ombrix";
    auto queue = plat::IpcQueueServer::Create(
        "Ombrix_StdV3" + std::to_string(geteuid()),
        [&](std::string_view, const plat::IpcPeer&) { messages.fetch_add(1, std::memory_order_relaxed); }, options,
        error);
    if (error) return state.SkipWithError(error.message().c_str());

    const std::string base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.Port());
    std::vector<std::string> args;
    if (small) {
      const std::string config = dir + "/urls.txt";
      std::ofstream out(config);
      for (int i = 0; i < kSmallRequests; ++i) out << "url = \"" << base << "/s" << i << "\"\noutput = \"/dev/null\"\n";
      args = {"-K", config};
    } else {
      args = {base + "/big", "-o", "/dev/null"};
    }
    double plainTotal = 0, capturedTotal = 0;
    for (auto _ : state) {
      const double plain = RunCurl(args, dir, false);
      const double captured = RunCurl(args, dir, true);
      if (plain < 0 || captured < 0) return state.SkipWithError("curl failed");
      state.SetIterationTime(captured);
      plainTotal += plain;
      capturedTotal += captured;
    }
    queue->Destroy();
    state.counters["plain_s"] = plainTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = capturedTotal / plainTotal;
    state.counters["notifications"] = static_cast<double>(messages.load()) / static_cast<double>(state.iterations());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_CurlCapture)
    ->ArgNames({"tls", "small"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
