/*
 * Helpers for Unix-domain sequenced-packet sockets: choosing a private per-user socket folder,
 * binding a listener whose file gets its mode at once, connecting within a deadline, trading one
 * request packet for one answer packet, receiving and answering requests, passing a descriptor and
 * reading a peer's credentials. Every wait goes through WaitFor, which recomputes the time left
 * from one absolute deadline, so one deadline covers a whole exchange. Failures come back through
 * an error_code out-parameter, which is cleared on success.
 */
#include "plat/UnixSocket.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vx/Format.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno at the moment of the call, so it must run before anything else that may change
// errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

bool FillAddress(const std::string& path, sockaddr_un& a) {
  // Zeroing the address leaves zero bytes after a path shorter than sun_path; an empty path or one
  // longer than kMaxSocketPath gives false, reported by callers as filename_too_long.
  a = {};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

int RemainingMs(Clock::time_point deadline) {
  // Milliseconds left, at least 0 and at most 2^30 so it fits poll's int: 1500 ms left gives 1500,
  // and a passed deadline gives 0, so poll only looks once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Waits for events on fd until the deadline: empty when they came, else timed_out or poll's error.
std::error_code WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, RemainingMs(deadline));
    // Hang-up and error count as ready, so the following connect check, send or recv reports the
    // real cause.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) ? std::error_code() : LastError();
    if (n == 0) return std::make_error_code(std::errc::timed_out);
    // EINTR loops, and the wait is recomputed against the same deadline, so interruptions never
    // lengthen it.
    if (errno != EINTR) return LastError();
  }
}

// An absolute environment value, never in a set-user-id (secure-execution) process.
std::string SecureEnvPath(const char* name) {
  const char* value = ::secure_getenv(name);
  // Unset or relative values give an empty string, which callers treat as absent.
  return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // A fixed 4096-byte buffer; when the lookup fails for any reason the name falls back to the bare
  // number.
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return vx::Format("user %s (%u)", found->pw_name, static_cast<unsigned>(uid));
  return vx::Format("user %u", static_cast<unsigned>(uid));
}

// Room the socket folder leaves for a queue's name.
constexpr size_t kNameRoom = 48;

}  // namespace

void UniqueFd::Reset(int fd) noexcept {
  // Resetting to the descriptor already held keeps it open; errno is kept across the close.
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool SendWithDescriptor(int socket, std::string_view bytes, int descriptor, int flags) {
  iovec io{const_cast<char*>(bytes.data()), bytes.size()};
  // Room for exactly one descriptor in one SCM_RIGHTS message, zeroed so padding bytes are
  // defined.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* h = CMSG_FIRSTHDR(&m);
  h->cmsg_level = SOL_SOCKET;
  h->cmsg_type = SCM_RIGHTS;
  h->cmsg_len = CMSG_LEN(sizeof(int));
  // Copied rather than assigned because CMSG_DATA need not be aligned for an int.
  std::memcpy(CMSG_DATA(h), &descriptor, sizeof descriptor);
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; only EINTR is retried, so
    // EAGAIN on a non-blocking socket returns false.
    if (::sendmsg(socket, &m, flags | MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<PeerCredentials> ReadPeerCredentials(int fd, bool withGroups) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A short result length means the credentials cannot be trusted as filled, so it counts as
  // failure.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
  if (!withGroups) return peer;
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // A peer in 100 groups: the first try fails with ERANGE and bytes set to 400, the buffer grows
    // to 101 entries and the second try succeeds; after two failures Groups stays empty.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.Groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;  // no supplementary groups known: the primary group alone decides
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return peer;
}

std::error_code CheckPrivateFolder(const std::string& path) {
  struct stat st {};
  if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
  // lstat, so a symbolic link is not followed and fails the directory test.
  if (::lstat(path.c_str(), &st) != 0) return LastError();
  // A link, another user's folder or one others may enter: another user could read, forge or
  // block what is kept there.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

std::error_code MakePrivateFolder(const std::string& path) {
  if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
  // An existing folder is accepted only after the same check, so one made beforehand by another
  // user is refused.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
  return CheckPrivateFolder(path);
}

// Empty when the folder passes; the tests run in the same order as CheckPrivateFolder so the
// message names the first rule broken.
std::string PrivateFolderProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return vx::Format("the folder %s cannot be used: %s", path, LastError().message());
  if (S_ISLNK(st.st_mode))
    return vx::Format("%s is a link owned by %s, not a folder of your own; remove it", path, UserName(st.st_uid));
  if (!S_ISDIR(st.st_mode))
    return vx::Format("%s is not a folder (owner %s); remove it", path, UserName(st.st_uid));
  if (st.st_uid != ::geteuid())
    return vx::Format("the folder %s belongs to %s, not to you (%s); it must be removed by its owner or root", path,
                      UserName(st.st_uid), UserName(::geteuid()));
  if ((st.st_mode & 07777) != 0700)
    return vx::Format("the folder %s (owner %s) has mode %04o; it must be 0700", path, UserName(st.st_uid),
                      static_cast<unsigned>(st.st_mode & 07777));
  return {};
}

std::string UserSocketFolder() {
  // The runtime folder is used only if it is private; the returned subfolder is not created here.
  if (std::string runtime = SecureEnvPath("XDG_RUNTIME_DIR"); !runtime.empty() && !CheckPrivateFolder(runtime))
    return runtime + "/ombrix";
  // A folder in the user's own home cannot be made by anyone else beforehand.
  if (std::string home = SecureEnvPath("HOME"); home.size() > 1) {
    struct stat st {};
    const std::string folder = home + "/.cache/ombrix";
    // Home must be ours and not writable by group or others, and the path must leave room: a
    // 21-character folder needs 21 + 1 + 48 = 70 within kMaxSocketPath.
    if (::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && folder.size() + 1 + kNameRoom <= kMaxSocketPath)
      return folder;
  }
  // The fallback lies in a shared folder whose name anyone can take first, so it must still pass
  // MakePrivateFolder.
  return vx::Format("/tmp/ombrix-%u", static_cast<unsigned>(::geteuid()));
}

UniqueFd BindSeqPacket(const std::string& path, unsigned mode, bool nonBlocking, std::error_code& error) {
  sockaddr_un a;
  if (!FillAddress(path, a)) {
    error = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd.Valid()) {
    error = LastError();
    return {};
  }
  // The umask makes the file with the wanted mode at once: nobody else may connect in the moment
  // before a chmod.
  const mode_t old = ::umask(static_cast<mode_t>(~mode & 0777));
  const int bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  // bind's errno is kept before the umask is put back.
  const int bindError = errno;
  ::umask(old);
  if (bound != 0) {
    error = {bindError, std::generic_category()};
    return {};
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) {
    error = LastError();
    ::unlink(path.c_str());
    return {};
  }
  error.clear();
  return fd;
}

UniqueFd ConnectSeqPacket(const std::string& path, std::optional<Clock::time_point> deadline, std::error_code& error) {
  sockaddr_un a;
  if (!FillAddress(path, a)) {
    error = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  // Always non-blocking, so the returned descriptor stays non-blocking for its users.
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) {
    error = LastError();
    return {};
  }
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // A listener with a full backlog makes a non-blocking connect wait for room.
    if ((errno != EAGAIN && errno != EINPROGRESS) || !deadline) {
      error = LastError();
      return {};
    }
    if ((error = WaitFor(fd.Get(), POLLOUT, *deadline))) return {};
    int soError = 0;
    socklen_t len = sizeof soError;
    // After POLLOUT, SO_ERROR holds the connect's own result.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      error = {soError ? soError : errno, std::generic_category()};
      return {};
    }
  }
  error.clear();
  return fd;
}

std::optional<std::vector<std::uint8_t>> ExchangeRequest(const std::string& path, std::span<const std::uint8_t> request,
                                                         const ExchangeOptions& options, std::error_code& error) {
  if (request.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  // A single deadline bounds connecting, sending and waiting for the answer together.
  const auto deadline = Clock::now() + options.Timeout;
  UniqueFd fd = ConnectSeqPacket(path, deadline, error);
  if (!fd.Valid()) return std::nullopt;
  // Refuses an answer from a listener run by a different user than expected.
  if (options.ServerUid) {
    auto server = ReadPeerCredentials(fd.Get());
    if (!server || server->Uid != *options.ServerUid) {
      error = std::make_error_code(std::errc::permission_denied);
      return std::nullopt;
    }
  }
  if ((error = WaitFor(fd.Get(), POLLOUT, deadline))) return std::nullopt;
  // A partial send counts as failure, since the request must go as one packet.
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    error = LastError();
    return std::nullopt;
  }
  // One byte more than the longest answer, so that a longer one shows as longer.
  std::vector<std::uint8_t> answer(options.MaxAnswer + 1);
  for (;;) {
    if ((error = WaitFor(fd.Get(), POLLIN, deadline))) return std::nullopt;
    // With MSG_TRUNC, n is the packet's full length: with MaxAnswer 100 the buffer is 101 bytes,
    // and a 500-byte packet gives 500, caught below.
    const ssize_t n = ::recv(fd.Get(), answer.data(), answer.size(), MSG_TRUNC | MSG_DONTWAIT);
    // A wake-up with nothing to read goes back to waiting on the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      error = LastError();
      return std::nullopt;
    }
    // Zero means the peer closed without answering.
    if (n == 0) {
      error = std::make_error_code(std::errc::connection_reset);
      return std::nullopt;
    }
    if (static_cast<size_t>(n) > options.MaxAnswer) {
      error = std::make_error_code(std::errc::message_size);
      return std::nullopt;
    }
    answer.resize(static_cast<size_t>(n));
    error.clear();
    return answer;
  }
}

std::optional<std::vector<std::uint8_t>> ReceiveRequest(int fd, int waitMs, size_t maxBytes, size_t* fullSize,
                                                        std::error_code& error) {
  // A waitMs of 0 still makes one read attempt; the following wait times out at once.
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  std::vector<std::uint8_t> bytes(maxBytes);
  for (;;) {
    // MSG_TRUNC: the packet's whole length, also when it is longer than the buffer.
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n > 0) {
      // fullSize shows truncation: with maxBytes 64 an 80-byte packet reports 80 while 64 bytes
      // come back, and the rest of the packet is gone.
      if (fullSize) *fullSize = static_cast<size_t>(n);
      bytes.resize(std::min(bytes.size(), static_cast<size_t>(n)));
      error.clear();
      return bytes;
    }
    if (n == 0) {
      error = std::make_error_code(std::errc::connection_reset);
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      error = LastError();
      return std::nullopt;
    }
    if ((error = WaitFor(fd, POLLIN, deadline))) return std::nullopt;
  }
}

bool SendAnswer(int fd, std::span<const std::uint8_t> answer) {
  // Never blocks: a full socket buffer or an interruption makes it return false without retry.
  return ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(answer.size());
}

}  // namespace plat
