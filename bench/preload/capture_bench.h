// What the benchmarks of capture in other processes share: a loopback HTTP/HTTPS server, a capture
// queue that takes every notification as the program does, and starting a program plainly or with
// the hook library preloaded, timed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"
#include "vx/MemStreams.h"
#include "wi/DLLNotifyParams.h"
#include "wi/Model.h"
#include "wi/Notify.h"

extern char** environ;

namespace capture_bench {

// An HTTP/1.1 server on 127.0.0.1, plain or TLS: "/big" answers bigBytes, anything else "ok";
// connections stay open until the client closes.
class BenchServer {
 public:
  BenchServer(const std::string& dir, bool tls, uint64_t bigBytes = 0) : bigBytes_(bigBytes) {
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
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BenchServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& c : connections_) c.thread.join();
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
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Connections that ended go (a run of many short-lived clients would otherwise keep a thread each).
      connections_.remove_if([](Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      Connection& c = connections_.emplace_back();
      c.thread = std::thread([this, fd, &c] {
        Answer(fd);
        c.done = true;
      });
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
      const uint64_t length = big ? bigBytes_ : 2;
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
        if (!s.WriteAll(chunk.data(), std::min<uint64_t>(chunk.size(), length - sent))) goto done;
    }
  done:
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }

  uint64_t bigBytes_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_{0};
  std::thread thread_;
  std::list<Connection> connections_;
};

// The program's side of capture: the queue "Ombrix_StdV3<uid>" in <dir>/ombrix (where the library
// looks with XDG_RUNTIME_DIR=<dir>), each message decoded into the model as the program does, and
// counted.
class BenchQueue {
 public:
  explicit BenchQueue(const std::string& dir) {
    wi::InitModel();
    plat::IpcQueueOptions options;
    options.Dir = dir + "/ombrix";
    queue_ = plat::IpcQueueServer::Create(
        "Ombrix_StdV3" + std::to_string(geteuid()),
        [this](std::string_view m, const plat::IpcPeer&) {
          auto n = wi::ReadCaptureMessage(m);
          lost.fetch_add(wi::GetNotifyLost(n.get()), std::memory_order_relaxed);
          auto p = vx::Query<wi::IwiDLLNotifyParams>(n->GetNotifyParams());
          if (p && p->GetData()) {
            if (p->GetDLLNotifyEvent() == wi::dne_RECEIVE)
              received.fetch_add(p->GetData()->GetSize(), std::memory_order_relaxed);
            else if (p->GetDLLNotifyEvent() == wi::dne_SEND && p->GetData()->AsString().rfind("GET ", 0) == 0)
              requests.fetch_add(1, std::memory_order_relaxed);
          }
          messages.fetch_add(1, std::memory_order_relaxed);
        },
        options, error_);
  }
  ~BenchQueue() { Destroy(); }
  const std::error_code& Error() const { return error_; }
  // Every message sent before is handled.
  void Destroy() {
    if (queue_) queue_->Destroy();
  }
  // Waits (at most about 10 s) until `what` reaches `expected`.
  static void AwaitCount(const std::atomic<uint64_t>& what, uint64_t expected) {
    for (int i = 0; i < 500 && what.load() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::atomic<uint64_t> messages{0}, received{0}, lost{0};
  // Send notifications whose data starts a request ("GET ...").
  std::atomic<uint64_t> requests{0};

 private:
  std::error_code error_;
  std::unique_ptr<plat::IpcQueueServer> queue_;
};

// The hook library a benchmark preloads: `built`, the one built with it, unless the variable
// TAPLIN_BENCH_LIBRARY names another (to hold two builds against each other on one machine).
inline const char* HookLibrary(const char* built) {
  const char* other = std::getenv("TAPLIN_BENCH_LIBRARY");
  return other && *other ? other : built;
}

struct ChildRun {
  double wall = -1;  // seconds; negative when the program failed
  double cpu = 0;    // user + system seconds
};

// Runs argv (found on PATH) with XDG_RUNTIME_DIR=runtimeDir and, when `preload` is given, the hook
// library preloaded; answers its wall and CPU time.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::string& runtimeDir, const char* preload) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("OMBRIX_"))
      env.emplace_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  if (preload) env.push_back(std::string("LD_PRELOAD=") + preload);
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = argv;
  for (auto& a : all) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {took.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// A private folder for one benchmark (the queue's runtime folder, the server's files), removed at
// the end.
class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/taplin-bench-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~BenchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace capture_bench
