// What the hook library adds to each hooked call. Run it twice, plainly and with the library
// preloaded (bench/preload/hook_overhead.sh does both and prints the differences): the code is the
// same, only the calls' targets differ.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// A non-socket descriptor: the fast path (one flag and one class byte). The pipe is drained every
// 512 writes so it never fills; both runs pay that read alike.
void BM_PipeWrite64(benchmark::State& state) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
  char data[64] = {};
  static char sink[512 * 64];
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(p[1], data, sizeof data));
    if (++n == 512) {
      n = 0;
      benchmark::DoNotOptimize(read(p[0], sink, sizeof sink));
    }
  }
  close(p[0]);
  close(p[1]);
}
BENCHMARK(BM_PipeWrite64);

sockaddr_in Listening(int& listener) {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 128);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

// A TCP socket carrying bytes that are not HTTP: the class is cached as TCP, the thread's stamps
// are taken, nothing is reported.
void BM_TcpWriteRead1K(benchmark::State& state) {
  int listener = -1;
  sockaddr_in a = Listening(listener);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return state.SkipWithError("connect");
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char out[1024], in[1024];
  std::memset(out, 0x5A, sizeof out);
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(client, out, sizeof out));
    size_t got = 0;
    while (got < sizeof in) {
      const ssize_t r = read(server, in + got, sizeof in - got);
      if (r <= 0) return state.SkipWithError("read");
      got += static_cast<size_t>(r);
    }
  }
  close(client);
  close(server);
  close(listener);
}
BENCHMARK(BM_TcpWriteRead1K);

// connect + close of a TCP socket (with the server's accept and close, alike in both runs).
void BM_ConnectClose(benchmark::State& state) {
  int listener = -1;
  sockaddr_in a = Listening(listener);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return state.SkipWithError("connect");
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(fd);
    close(peer);
  }
  close(listener);
}
BENCHMARK(BM_ConnectClose);

// A numeric name lookup: the lookup tick is taken around it.
void BM_GetAddrInfoNumeric(benchmark::State& state) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  for (auto _ : state) {
    addrinfo* res = nullptr;
    benchmark::DoNotOptimize(getaddrinfo("127.0.0.1", "80", &hints, &res));
    freeaddrinfo(res);
  }
}
BENCHMARK(BM_GetAddrInfoNumeric);

}  // namespace
