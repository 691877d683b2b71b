// A short-lived HTTP client, as small as a process that makes one request can be: connects to
// 127.0.0.1:<port>, sends "GET <path>", reads the whole answer (head and Content-Length body) and ends
// with _exit, running no exit handler (status 0 when the answer was "200").
//   taplin_http_once_client <port> <path>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) _exit(64);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) _exit(1);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const size_t head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      const size_t length = answer.find("Content-Length: ");
      const size_t body = length == std::string::npos ? 0 : std::strtoul(answer.c_str() + length + 16, nullptr, 10);
      if (answer.size() >= head + 4 + body) break;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) _exit(1);
    answer.append(buffer, static_cast<size_t>(n));
  }
  _exit(answer.starts_with("HTTP/1.1 200 ") ? 0 : 1);
}
