// A signal handler that sends on a captured socket while its thread is inside the allocator.
//
// The program stands in for the allocator (its malloc, calloc, realloc and free come first in the
// process, before the C library's and the hook library's): each marks the thread as inside, and
// the first call after the program arms it raises SIGUSR1 from there, as a signal arriving while the
// real allocator holds its lock would. The handler sends one header line of the request under way.
// Any allocator call the hook library makes while the thread is inside would, with the real
// allocator, wait for a lock its own thread holds: such calls are counted, not waited for.
//
// Prints "sent N reentered M": the handler's sends that completed and the allocator calls made
// from inside. Usage: taplin_signal_send_client <http port> [requests]
// With "requests", each handler's send starts a request of its own (a request line: a new identity)
// on a second socket connected behind the library's back (a raw system call: its ends are asked at
// its first send), and the program ends without waiting for answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

thread_local bool insideAllocator = false;
std::atomic<bool> armed{false};
std::atomic<int> reentered{0};
std::atomic<int> sent{0};
int requestSocket = -1;
int handlerSocket = -1;  // the socket the handler sends on
bool newRequests = false;

// Runs alloc as the allocator would, with the thread marked inside (and the signal raised there
// when armed).
template <class F>
auto Allocator(F alloc) {
  if (insideAllocator) reentered.fetch_add(1, std::memory_order_relaxed);
  const bool outer = !insideAllocator;
  insideAllocator = true;
  if (outer && armed.exchange(false)) raise(SIGUSR1);
  auto result = alloc();
  if (outer) insideAllocator = false;
  return result;
}

void OnSignal(int) {
  const std::string_view line =
      newRequests ? "GET /from-handler HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "X-From-Handler: 1\r\n";
  const int saved = errno;
  if (send(handlerSocket, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
    sent.fetch_add(1, std::memory_order_relaxed);
  errno = saved;
}

bool SendAll(int fd, std::string_view text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  return Allocator([&] { return __libc_malloc(size); });
}
void* calloc(size_t count, size_t size) {
  return Allocator([&] { return __libc_calloc(count, size); });
}
void* realloc(void* p, size_t size) {
  return Allocator([&] { return __libc_realloc(p, size); });
}
void free(void* p) {
  Allocator([&] {
    __libc_free(p);
    return 0;
  });
}
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int port = std::atoi(argv[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGUSR1, &action, nullptr);
  requestSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(requestSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
  handlerSocket = requestSocket;
  newRequests = argc > 2 && std::string_view(argv[2]) == "requests";
  if (newRequests) {
    handlerSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (syscall(SYS_connect, handlerSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
  }
  // The request starts (its identity made, the library's buffer and sender set up) before any signal.
  if (!SendAll(requestSocket, "GET /signal HTTP/1.1\r\nHost: 127.0.0.1\r\n")) return 4;
  constexpr int kSignals = 20;
  for (int i = 0; i < kSignals; ++i) {
    armed = true;
    void* volatile p = malloc(64);
    free(p);
  }
  if (!SendAll(requestSocket, "\r\n")) return 5;
  if (newRequests) {
    close(handlerSocket);
    close(requestSocket);
    std::printf("sent %d reentered %d\n", sent.load(), reentered.load());
    return 0;
  }
  char buffer[512];
  while (recv(requestSocket, buffer, sizeof buffer, 0) > 0) {
  }
  close(requestSocket);
  std::printf("sent %d reentered %d\n", sent.load(), reentered.load());
  return 0;
}
