#include "taplin/LinuxPlatform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vx/SysUtil.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

namespace taplin {
namespace {

// Keeps the host's errno across the library's own system calls.
class ErrnoKeeper {
 public:
  ErrnoKeeper() noexcept : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

int IntOption(int fd, int name, int& error) noexcept {
  int value = -1;
  socklen_t len = sizeof value;
  error = getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 ? 0 : errno;
  return value;
}

template <class Query>
road::TAddressText AddressOf(int fd, Query query) noexcept {
  ErrnoKeeper keep;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (query(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string_view(":0");
  return SocketAddressText(&a, len);
}

}  // namespace

std::string IPAddrToStr(const uint8_t (&a)[4]) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

namespace {

// Decimal digits of v after text.
void AppendNumber(road::TAddressText& text, unsigned v) noexcept {
  char digits[10];
  size_t n = 0;
  do {
    digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < sizeof digits);
  text.append(std::string_view(digits + sizeof digits - n, n));
}

void AppendIPv4(road::TAddressText& text, const uint8_t (&a)[4]) noexcept {
  for (int i = 0; i < 4; ++i) {
    if (i) text.append(".");
    AppendNumber(text, a[i]);
  }
}

}  // namespace

road::TAddressText SocketAddressText(const void* storage, unsigned length) noexcept {
  sockaddr_storage a{};
  std::memcpy(&a, storage, std::min<size_t>(length, sizeof a));
  road::TAddressText out;
  uint16_t port = 0;
  if (a.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    uint8_t bytes[4];
    std::memcpy(bytes, &in.sin_addr, 4);
    AppendIPv4(out, bytes);
    port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    port = ntohs(in6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      uint8_t bytes[4];
      std::memcpy(bytes, &in6.sin6_addr.s6_addr[12], 4);
      AppendIPv4(out, bytes);
    } else {
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      out.append("[");
      out.append(text);
      out.append("]");
    }
  } else {
    return std::string_view(":0");
  }
  out.append(":");
  AppendNumber(out, port);
  return out;
}

uint32_t LinuxPlatform::Tick() noexcept {
  ErrnoKeeper keep;
  return vx::GetTickCount();
}

FdClass LinuxPlatform::ClassifyFd(int fd) noexcept {
  ErrnoKeeper keep;
  int error = 0;
  const int type = IntOption(fd, SO_TYPE, error);
  if (error == EBADF) return FdClass::Unknown;  // not open: nothing to remember
  if (error != 0 || type != SOCK_STREAM) return FdClass::Other;
  const int domain = IntOption(fd, SO_DOMAIN, error);
  if (error != 0 || (domain != AF_INET && domain != AF_INET6)) return FdClass::Other;
  const int protocol = IntOption(fd, SO_PROTOCOL, error);
  if (error != 0 || (protocol != IPPROTO_TCP && protocol != IPPROTO_MPTCP)) return FdClass::Other;
  return FdClass::Tcp;
}

road::TAddressText LinuxPlatform::LocalAddress(int fd) { return AddressOf(fd, &getsockname); }
road::TAddressText LinuxPlatform::PeerAddress(int fd) { return AddressOf(fd, &getpeername); }

uint32_t LinuxPlatform::ProcessId() noexcept { return static_cast<uint32_t>(getpid()); }
uint32_t LinuxPlatform::ThreadId() noexcept { return static_cast<uint32_t>(gettid()); }

std::string LinuxPlatform::ExeName() {
  std::string path = ExePath();
  if (const size_t slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
  return path;
}

std::string ExePath() {
  ErrnoKeeper keep;
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace taplin
