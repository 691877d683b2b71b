// One plain HTTP/1.1 GET on its own connection to 127.0.0.1, as the test clients make them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// GET path ("Connection: close") on a new connection to 127.0.0.1:port, read to the end: the answer,
// and whether every call of it succeeded (errno tells the first that failed).
struct PlainAnswer {
  bool ok = false;
  std::string bytes;
};

// 127.0.0.1:port (0: a port of the system's choice, for bind).
inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A new connection to 127.0.0.1:port, or -1.
inline int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// The same over the connection fd to 127.0.0.1:port, which is closed at the end.
inline PlainAnswer PlainGetOver(int fd, int port, const std::string& path) {
  PlainAnswer answer;
  if (fd < 0) return answer;
  bool ok = false;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.bytes.append(buffer, static_cast<size_t>(n));
    ok = n == 0 && !answer.bytes.empty();
  }
  const int saved = errno;
  if (close(fd) != 0) ok = false;
  if (ok) errno = saved;
  answer.ok = ok;
  return answer;
}

inline PlainAnswer PlainGet(int port, const std::string& path) {
  return PlainGetOver(ConnectToLoopback(port), port, path);
}

}  // namespace
