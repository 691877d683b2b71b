// What capture costs a real client: curl fetching over loopback HTTP and HTTPS from a server in
// this process, once plainly and once with the hook library preloaded and a capture queue taking
// its notifications, alternately in every iteration. The reported time is the captured run's;
// the counters: "ratio" captured wall time / plain wall time, "cpu_ratio" the same for the CPU
// time (user + system) of curl, "delivered" the fraction of the bytes the server wrote that reached
// the queue as received data (anything under 1 is a loss: the run is marked as an error), and
// "floor_ratio" what one copy of every received byte would add to the plain run (the least a
// capture on the host thread can cost).
//   bulk:  one response of 1 GiB
//   small: 10,000 small requests over one kept-alive connection
// Needs curl and openssl on the path. Ends with status 2 when any run lost captured bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"
#include "vx/MemStreams.h"
#include "wi/DLLNotifyParams.h"
#include "wi/Model.h"
#include "wi/Notify.h"

extern char** environ;

namespace {

constexpr uint64_t kBulkBytes = uint64_t(1) << 30;
// Set when any run lost captured bytes: the program then ends with a failure status.
std::atomic<bool> anyLoss{false};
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
  // Bytes written to clients since the last call.
  uint64_t TakeWritten() { return written_.exchange(0); }

 private:
  // Reads and writes of one connection, through TLS or not.
  struct Stream {
    int fd;
    SSL* ssl;
    std::atomic<uint64_t>& written;
    long Read(char* b, size_t n) { return ssl ? SSL_read(ssl, b, static_cast<int>(n)) : read(fd, b, n); }
    bool WriteAll(const char* b, size_t n) {
      while (n > 0) {
        const long w = ssl ? SSL_write(ssl, b, static_cast<int>(n)) : write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
        written.fetch_add(static_cast<uint64_t>(w), std::memory_order_relaxed);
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
    Stream s{fd, ssl, written_};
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
  std::atomic<uint64_t> written_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

struct CurlRun {
  double wall = -1;  // seconds; negative when curl failed
  double cpu = 0;    // user + system seconds
};

// Runs curl with args (and, when captured, the library preloaded); answers its wall and CPU time.
CurlRun RunCurl(const std::vector<std::string>& args, const std::string& runtimeDir, bool captured) {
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
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {took.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Seconds one copy of `bytes` takes in pieces of 16 KiB into a reused 8 MiB buffer.
double CopySeconds(uint64_t bytes) {
  std::vector<char> from(16384, 'x'), to(8 << 20);
  size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < bytes; done += from.size()) {
    std::memcpy(to.data() + at, from.data(), from.size());
    at = (at + from.size()) % to.size();
  }
  benchmark::DoNotOptimize(to.data());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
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
    // The program's side of capture: a queue that decodes every notification and counts the data
    // received.
    wi::InitModel();
    std::atomic<uint64_t> messages{0}, received{0}, lost{0};
    std::error_code error;
    plat::IpcQueueOptions options;
    options.Dir = dir + "/ombrix";
    auto queue = plat::IpcQueueServer::Create(
        "Ombrix_StdV3" + std::to_string(geteuid()),
        [&](std::string_view m, const plat::IpcPeer&) {
          auto n = wi::ReadCaptureMessage(m);
          lost.fetch_add(wi::GetNotifyLost(n.get()), std::memory_order_relaxed);
          auto p = vx::Query<wi::IwiDLLNotifyParams>(n->GetNotifyParams());
          if (p && p->GetDLLNotifyEvent() == wi::dne_RECEIVE && p->GetData())
            received.fetch_add(p->GetData()->GetSize(), std::memory_order_relaxed);
          messages.fetch_add(1, std::memory_order_relaxed);
        },
        options, error);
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
    double plainWall = 0, capturedWall = 0, plainCpu = 0, capturedCpu = 0, floor = 0;
    uint64_t written = 0, got = 0;
    for (auto _ : state) {
      const CurlRun plain = RunCurl(args, dir, false);
      const uint64_t plainBytes = server.TakeWritten();
      received = 0;
      const CurlRun captured = RunCurl(args, dir, true);
      if (plain.wall < 0 || captured.wall < 0) return state.SkipWithError("curl failed");
      // The library hands everything over before curl ends; the queue may still be reading it.
      const uint64_t wrote = server.TakeWritten();
      for (int i = 0; i < 500 && received.load() < wrote; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      written += wrote;
      got += received.load();
      state.SetIterationTime(captured.wall);
      plainWall += plain.wall;
      capturedWall += captured.wall;
      plainCpu += plain.cpu;
      capturedCpu += captured.cpu;
      floor += CopySeconds(plainBytes);
    }
    queue->Destroy();
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plainWall / iterations;
    state.counters["ratio"] = capturedWall / plainWall;
    state.counters["cpu_ratio"] = capturedCpu / plainCpu;
    state.counters["floor_ratio"] = (plainWall + floor) / plainWall;
    state.counters["notifications"] = static_cast<double>(messages.load()) / iterations;
    const double delivered = written ? static_cast<double>(got) / static_cast<double>(written) : 0;
    state.counters["delivered"] = delivered;
    state.counters["lost"] = static_cast<double>(lost.load());
    if (got != written || lost.load() != 0) {
      const std::string loss = "LOSS: " + std::to_string(got) + " of " + std::to_string(written) +
                               " bytes reached the queue, " + std::to_string(lost.load()) + " notifications lost";
      std::fprintf(stderr, "%s\n", loss.c_str());
      anyLoss = true;
      state.SkipWithError(loss.c_str());
    }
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

// A loss fails the run loudly: the message above, the benchmark marked as an error, and status 2.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (anyLoss) {
    std::fprintf(stderr, "FAILED: captured bytes were lost (see LOSS above)\n");
    return 2;
  }
  return 0;
}
