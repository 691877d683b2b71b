// Calls every wrapped TLS and NSPR function of the scripted stand-in (linked in) on a loopback TCP
// connection and prints what each returned, the errno it left and the bytes it moved: the output
// must be the same with the hook library preloaded and without.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_tls.h"

extern "C" {
int SSL_write(FakeTlsObject*, const void*, int);
int SSL_read(FakeTlsObject*, void*, int);
int SSL_write_ex(FakeTlsObject*, const void*, size_t, size_t*);
int SSL_read_ex(FakeTlsObject*, void*, size_t, size_t*);
void SSL_free(FakeTlsObject*);
long gnutls_record_send(FakeTlsObject*, const void*, size_t);
long gnutls_record_recv(FakeTlsObject*, void*, size_t);
void gnutls_deinit(FakeTlsObject*);
int32_t PR_Write(FakeTlsObject*, const void*, int32_t);
int32_t PR_Read(FakeTlsObject*, void*, int32_t);
}

int main() {
  // A connected pair over loopback TCP: the client end carries the calls, the server end echoes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 1;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  const int server = accept(listener, nullptr, nullptr);

  const std::string request = "GET /fake HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  char buffer[256];
  struct Case {
    long result;
    int error;
    int namesFd;
  };
  // Successes leave an errno of their own, failures theirs: the wrappers must keep both.
  const Case cases[] = {
      {static_cast<long>(request.size()), ENOENT, 1}, {10, EINTR, 0}, {-1, EAGAIN, 0}, {0, ECONNRESET, 1}};
  for (const Case& c : cases) {
    FakeTlsObject o{client, c.result, c.error, c.namesFd, 1, 0};
    auto echo = [&] {  // what the server end got comes back for the reads
      if (c.result > 0) {
        [[maybe_unused]] ssize_t r = read(server, buffer, static_cast<size_t>(c.result));
        [[maybe_unused]] ssize_t w = write(server, response.data(), static_cast<size_t>(c.result));
      }
    };
    size_t moved = 99;
    errno = 0;
    long r = SSL_write(&o, request.data(), static_cast<int>(request.size()));
    std::printf("SSL_write -> %ld errno=%d\n", r, errno);
    echo();
    r = SSL_read(&o, buffer, sizeof buffer);
    std::printf("SSL_read -> %ld errno=%d\n", r, errno);
    r = SSL_write_ex(&o, request.data(), request.size(), &moved);
    std::printf("SSL_write_ex -> %ld errno=%d moved=%zu\n", r, errno, moved);
    echo();
    r = SSL_read_ex(&o, buffer, sizeof buffer, &moved);
    std::printf("SSL_read_ex -> %ld errno=%d moved=%zu\n", r, errno, moved);
    r = gnutls_record_send(&o, request.data(), request.size());
    std::printf("gnutls_record_send -> %ld errno=%d\n", r, errno);
    echo();
    r = gnutls_record_recv(&o, buffer, sizeof buffer);
    std::printf("gnutls_record_recv -> %ld errno=%d\n", r, errno);
    // GnuTLS's way to finish an interrupted send: no buffer, the earlier call's count answered.
    r = gnutls_record_send(&o, nullptr, 0);
    std::printf("gnutls_record_send(null) -> %ld errno=%d\n", r, errno);
    r = PR_Write(&o, request.data(), static_cast<int32_t>(request.size()));
    std::printf("PR_Write -> %ld errno=%d\n", r, errno);
    echo();
    r = PR_Read(&o, buffer, sizeof buffer);
    std::printf("PR_Read -> %ld errno=%d\n", r, errno);
    errno = 0;
    SSL_free(&o);
    std::printf("SSL_free errno=%d freed=%d\n", errno, o.freed);
    o.freed = 0;
    gnutls_deinit(&o);
    std::printf("gnutls_deinit errno=%d freed=%d\n", errno, o.freed);
  }
  // A library that answers more than it was handed: the bytes past the caller's buffer (marked
  // here) are never the caller's data, and must not be captured.
  const std::string marked = request + "PAST-THE-BUFFER";
  FakeTlsObject over{client, static_cast<long>(marked.size()), 0, 1, 1, 0};
  long r = SSL_write(&over, marked.data(), static_cast<int>(request.size()));
  std::printf("SSL_write over-answered -> %ld\n", r);
  [[maybe_unused]] ssize_t got = read(server, buffer, request.size());
  [[maybe_unused]] ssize_t put = write(server, response.data(), 16);
  std::memcpy(buffer + 16, "PAST-THE-BUFFER", 15);
  over.result = 31;
  r = SSL_read(&over, buffer, 16);
  std::printf("SSL_read over-answered -> %ld\n", r);
  close(client);
  close(server);
  close(listener);
  return 0;
}
