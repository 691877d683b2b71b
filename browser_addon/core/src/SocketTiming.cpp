// The add-on's connection timing record and socket addresses.
#include "addon/SocketTiming.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "vx/NoDestructor.h"

namespace addon {

void TwiSocketTimingInfoMgr::Add(int socket, uint32_t dnsLookUpStart, uint32_t connectStart) {
  std::lock_guard lock(mu_);
  stamps_[socket] = {dnsLookUpStart, connectStart};
}

bool TwiSocketTimingInfoMgr::Exists(int socket) const {
  std::lock_guard lock(mu_);
  return stamps_.contains(socket);
}

uint32_t TwiSocketTimingInfoMgr::GetConnectStart(int socket) const {
  std::lock_guard lock(mu_);
  const auto it = stamps_.find(socket);
  return it == stamps_.end() ? 0 : it->second.ConnectStart;
}

uint32_t TwiSocketTimingInfoMgr::GetDNSLookUpStart(int socket) const {
  std::lock_guard lock(mu_);
  const auto it = stamps_.find(socket);
  return it == stamps_.end() ? 0 : it->second.DNSLookUpStart;
}

void TwiSocketTimingInfoMgr::Remove(int socket) {
  std::lock_guard lock(mu_);
  stamps_.erase(socket);
}

void TwiSocketTimingInfoMgr::Clear() {
  std::lock_guard lock(mu_);
  stamps_.clear();
}

TwiSocketTimingInfoMgr& SocketTimingInfoMgr() noexcept {
  // Never destroyed: hooks on other threads may still use it while the process ends.
  static vx::NoDestructor<TwiSocketTimingInfoMgr> mgr;
  return *mgr;
}

namespace {

using NameQuery = int (*)(int, sockaddr*, socklen_t*);

std::string EndText(int socket, NameQuery query) {
  const int savedErrno = errno;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::string text = ":0";
  if (query(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
      if (inet_ntop(AF_INET, &a->sin_addr, host, sizeof host))
        text = std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
    } else if (address.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
      if (inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host))
        text = "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
  }
  errno = savedErrno;
  return text;
}

}  // namespace

void GetSocketAddresses(int socket, std::string& local, std::string& remote) {
  local = EndText(socket, &getsockname);
  remote = EndText(socket, &getpeername);
}

}  // namespace addon
