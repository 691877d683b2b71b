// An OpenSSL client that moves the TLS library's bytes itself, as event-loop hosts do: the TLS
// object reads and writes memory buffers and the client sends and receives their contents on the
// socket. The handshake is driven by SSL_read, and the first request is written from the info
// callback that reports the finished handshake: a TLS write inside a TLS read, whose records the
// client sends before that read returns. Later requests go one after another on the same
// connection.
//
//     taplin_openssl_memory_client <port> <path> [count]
//
// Prints the response bodies; exits 1 on any failure. Any server certificate is accepted (test
// servers use a throwaway one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int sock = -1;
SSL* ssl = nullptr;
BIO* fromNet = nullptr;  // what the TLS object reads
BIO* toNet = nullptr;    // what it wrote
std::string port, path;
bool firstWritten = false;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

// Sends everything the TLS object wrote.
void Flush() {
  char buf[16384];
  for (int n; (n = BIO_read(toNet, buf, sizeof buf)) > 0;)
    for (int off = 0; off < n;) {
      const ssize_t r = send(sock, buf + off, static_cast<size_t>(n - off), 0);
      if (r <= 0) Fail("send");
      off += static_cast<int>(r);
    }
}

void Receive() {
  char buf[16384];
  const ssize_t r = recv(sock, buf, sizeof buf, 0);
  if (r <= 0) Fail("recv");
  BIO_write(fromNet, buf, static_cast<int>(r));
}

std::string Request(int i) {
  return "GET " + path + "?" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
         "\r\nUser-Agent: memory-client\r\n\r\n";
}

void Write(const std::string& request) {
  if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
    Fail("SSL_write");
  Flush();
}

void OnInfo(const SSL*, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) && !firstWritten) {
    firstWritten = true;
    Write(Request(0));
  }
}

// One response (head and Content-Length body); answers its body.
std::string ReadResponse() {
  std::string got;
  char buf[4096];
  for (;;) {
    const size_t headEnd = got.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      const size_t length = at < headEnd ? std::strtoul(got.c_str() + at + 16, nullptr, 10) : 0;
      if (got.size() >= headEnd + 4 + length) return got.substr(headEnd + 4, length);
    }
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) {
      Flush();
      Receive();
    } else {
      Fail("SSL_read");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  port = argv[1];
  path = argv[2];
  const int count = argc > 3 ? std::atoi(argv[3]) : 3;
  sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) Fail("SSL_CTX_new");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  static const unsigned char kAlpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
  ssl = SSL_new(ctx);
  fromNet = BIO_new(BIO_s_mem());
  toNet = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, fromNet, toNet);
  SSL_set_info_callback(ssl, OnInfo);
  SSL_set_connect_state(ssl);
  std::string bodies = ReadResponse();  // the handshake, the first request from its callback
  if (!firstWritten) Fail("handshake");
  for (int i = 1; i < count; ++i) {
    Write(Request(i));
    bodies += ReadResponse();
  }
  std::fwrite(bodies.data(), 1, bodies.size(), stdout);
  SSL_shutdown(ssl);
  Flush();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(sock);
  return 0;
}
