#include "sa/InstanceChannel.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

#include "plat/UnixSocket.h"
#include "vx/Trace.h"

namespace sa {
namespace {

// Threads: the server's thread accepts and serves one hand-over at a time; its handler posts the
// work to the GUI thread and the thread waits for done (or for the server's end, signalled on
// stopFd_). The GUI thread only creates and destroys the server; nothing else is shared but the
// atomics.

constexpr char kRestore = 'R';
constexpr char kOpen = 'O';
constexpr char kAnswer = '1';
constexpr auto kPeerReadTimeout = std::chrono::milliseconds(5000);

std::error_code LastError() { return {errno, std::system_category()}; }

std::optional<uid_t> PeerUid(int fd) {
  auto peer = plat::ReadPeerCredentials(fd);
  return peer ? std::optional<uid_t>(peer->Uid) : std::nullopt;
}

bool WaitReadable(int fd, int stopFd, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p[0].revents & (POLLIN | POLLHUP)) && !(stopFd >= 0 && (p[1].revents & POLLIN));
  }
}

}  // namespace

std::string WriteSharedLogFileName(const std::optional<std::string>& fileName) {
  if (!fileName) return std::string(1, kRestore);
  if (fileName->size() > PATH_MAX || fileName->find('\0') != std::string::npos)
    throw std::length_error("the log file name is longer than PATH_MAX or holds a zero byte");
  return kOpen + *fileName;
}

std::optional<std::string> ReadSharedLogFileName(std::string_view message) {
  if (message == std::string_view(&kRestore, 1)) return std::nullopt;
  if (message.size() >= 2 && message.size() <= PATH_MAX + 1 && message[0] == kOpen &&
      message.find('\0') == std::string_view::npos)
    return std::string(message.substr(1));
  throw std::invalid_argument("not a hand-over message");
}

std::unique_ptr<TInstanceServer> TInstanceServer::Create(const std::string& dir, Handler handler,
                                                         std::error_code& error) {
  error = plat::MakePrivateFolder(dir);
  if (error) return nullptr;
  std::unique_ptr<TInstanceServer> s(new TInstanceServer);
  s->handler_ = std::move(handler);
  s->ownUid_ = ::getuid();
  s->path_ = dir + "/" + kInstanceSocketName;
  const std::string lock = s->path_ + ".lock";
  s->lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (s->lockFd_ < 0) {
    error = LastError();
    return nullptr;
  }
  if (::flock(s->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::address_in_use) : LastError();
    return nullptr;
  }
  if (s->path_.size() > plat::kMaxSocketPath) {
    error = std::make_error_code(std::errc::filename_too_long);
    return nullptr;
  }
  // The lock is ours: a socket left there belongs to a program that ended.
  ::unlink(s->path_.c_str());
  plat::UniqueFd listener = plat::BindSeqPacket(s->path_, 0600, /*nonBlocking=*/true, error);
  if (!listener.Valid()) return nullptr;
  s->listenFd_ = listener.Release();
  s->stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->stopFd_ < 0) {
    error = LastError();
    return nullptr;
  }
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

TInstanceServer::~TInstanceServer() {
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(listenFd_);
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

void TInstanceServer::Run() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void TInstanceServer::Serve(int fd) {
  const auto peer = PeerUid(fd);
  if (!peer || !AcceptInstancePeer(*peer, ownUid_.load())) {
    ++refused_;
    vx::TraceFmt("TInstanceServer: hand-over refused from user %d", peer ? static_cast<int>(*peer) : -1);
    return;
  }
  if (!WaitReadable(fd, stopFd_, kPeerReadTimeout)) return;
  std::string message(PATH_MAX + 2, '\0');
  const ssize_t n = ::recv(fd, message.data(), message.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n <= 0 || static_cast<size_t>(n) > message.size()) return;
  message.resize(static_cast<size_t>(n));
  std::optional<std::string> fileName;
  try {
    fileName = ReadSharedLogFileName(message);
  } catch (const std::exception&) {
    vx::TraceFmt("TInstanceServer: a message that is no hand-over (%d bytes) dropped", static_cast<int>(n));
    return;
  }
  // The answer waits for the GUI thread's work; the server's end stops the wait.
  auto finished = std::make_shared<std::promise<void>>();
  auto future = finished->get_future();
  auto once = std::make_shared<std::once_flag>();
  handler_(std::move(fileName), [finished, once] { std::call_once(*once, [&] { finished->set_value(); }); });
  for (;;) {
    if (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    pollfd p{stopFd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return;
  }
  const char answer = kAnswer;
  [[maybe_unused]] ssize_t sent = ::send(fd, &answer, 1, MSG_NOSIGNAL);
}

HandOverResult HandOverToRunningInstance(const std::string& dir, const std::optional<std::string>& fileName,
                                         std::chrono::milliseconds timeout) {
  // A folder that is not the user's private one is no place to hand anything over.
  if (plat::CheckPrivateFolder(dir)) return HandOverResult::NoInstance;
  std::string message;
  try {
    message = WriteSharedLogFileName(fileName);
  } catch (const std::exception&) {
    message = WriteSharedLogFileName(std::nullopt);  // a name that cannot travel: restore only
  }
  plat::ExchangeOptions options;
  options.Timeout = timeout;
  options.ServerUid = ::getuid();  // only a first instance of our own user is trusted
  options.MaxAnswer = 1;
  std::error_code error;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  const auto answer = plat::ExchangeRequest(dir + "/" + kInstanceSocketName, bytes, options, error);
  if (!answer) {
    const bool nobody = error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused ||
                        error == std::errc::filename_too_long;
    return nobody ? HandOverResult::NoInstance : HandOverResult::Failed;
  }
  return answer->size() == 1 && (*answer)[0] == static_cast<std::uint8_t>(kAnswer) ? HandOverResult::Done
                                                                                   : HandOverResult::Failed;
}

}  // namespace sa
