#include "taplin/LinuxPlatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "taplin/FdClasses.h"
#include "vx/SysUtil.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

// getdents64's record (the C library declares none for it).
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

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

FdClass AskFdClass(int fd) noexcept {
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

FdClass LinuxPlatform::ClassifyFd(int fd) noexcept {
  // Below the cache's end a class comes from the call that made the descriptor, or not at all.
  if (fd < TFdClassTable::kSize) return FdClass::Unknown;
  return AskFdClass(fd);
}

namespace {

// Whether the process runs under a seccomp filter, from the "Seccomp:" line of /proc/self/status
// (0: none), read with the calls the loader itself made to load us (openat, read, close): a filter
// that lets the process load a library lets them through. True when it cannot be read.
bool UnderSeccompFilterAtLoad() noexcept {
  const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[4096];
  size_t length = 0;
  for (long n; length < sizeof text - 1 && (n = syscall(SYS_read, fd, text + length, sizeof text - 1 - length)) > 0;)
    length += static_cast<size_t>(n);
  syscall(SYS_close, fd);
  const std::string_view status(text, length);
  const size_t at = status.find("\nSeccomp:");
  if (at == std::string_view::npos) return false;  // a kernel without seccomp
  const size_t digit = status.find_first_not_of(" \t", at + 9);
  return digit == std::string_view::npos || status[digit] != '0';
}

}  // namespace

void ClassifyDescriptorsAtLoad(TFdClassTable& classes) noexcept {
  ErrnoKeeper keep;
  if (UnderSeccompFilterAtLoad()) return;
  const long dir = syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[4096];
  for (long n; (n = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const linux_dirent64*>(entries + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* name = entry->d_name;
      if (*name < '0' || *name > '9') continue;
      for (; *name >= '0' && *name <= '9' && fd < TFdClassTable::kSize; ++name) fd = fd * 10 + (*name - '0');
      if (*name != '\0' || fd == dir || fd >= TFdClassTable::kSize) continue;
      // Only sockets are asked what they are; a class a wrapper learned meanwhile stands.
      struct stat st {};
      if (syscall(SYS_fstat, fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      if (AskFdClass(fd) == FdClass::Tcp) classes.Learn(fd, FdClass::Tcp);
    }
  }
  syscall(SYS_close, dir);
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
