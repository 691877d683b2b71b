// Unix-socket plumbing shared by every local channel of the system: the capture queue, the injection
// service and its client, and the program's own local channels.
//
// - `UniqueFd`: owns one file descriptor and closes it once.
// - `ReadPeerCredentials`: who is at the other end of a connected socket, as the kernel tells
//   (SO_PEERCRED, SO_PEERGROUPS); never what the peer says of itself.
// - Private folders: ONE rule for every folder that holds a user's sockets, locks or temporary files.
//   A folder passes when lstat shows a folder (not a link) owned by this process's effective user with
//   mode exactly 0700. `CheckPrivateFolder` only looks, `MakePrivateFolder` creates a missing one first.
//   `PrivateFolderProblem` puts a refusal into a sentence that names the folder and its owner.
// - `UserSocketFolder`: where a user's sockets live: "$XDG_RUNTIME_DIR/ombrix" when the runtime folder
//   passes the rule, else "<home>/.cache/ombrix" when the home folder is the user's (nobody else can
//   create a folder there), else "/tmp/ombrix-<uid>" (a home too long for a socket path, or none).
//   Environment values are read with secure_getenv: a set-user-id process takes none of them.
// - A one-request/one-answer channel over SOCK_SEQPACKET: `ExchangeRequest` (client: connect, check
//   the server's user, send one packet, read one answer, all within one deadline) and
//   `ReceiveRequest` (server: wait a bounded time for the one packet of a connection).
//   An empty packet cannot be told from a closed connection, so a request is never empty.
// - `BindSeqPacket` / `ConnectSeqPacket`: the socket calls with the path checks and flags every user
//   needs (close-on-exec, path length).
//
// Errors are std::error_code values (generic category, errno values); nothing here throws.
// Thread-safety: every function keeps no state and may be called from any thread; a UniqueFd is a
// plain value (one owner at a time).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace plat {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int Get() const noexcept { return fd_; }
  [[nodiscard]] bool Valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (errno kept) and holds fd instead.
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The sender at the other end of a connected Unix socket.
struct PeerCredentials {
  pid_t Pid = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;  // supplementary groups (only when asked for)
};

// Nothing when the kernel cannot tell (not a connected Unix socket).
std::optional<PeerCredentials> ReadPeerCredentials(int fd, bool withGroups = false);

// Sends one message of bytes carrying a copy of descriptor (SCM_RIGHTS) on a connected Unix socket,
// without waiting when `flags` holds MSG_DONTWAIT; EINTR is retried. False with errno set on failure.
bool SendWithDescriptor(int socket, std::string_view bytes, int descriptor, int flags);

// ---- Private folders ----------------------------------------------------------------------------

// Empty when path is a folder (lstat, not a link) of this process's effective user with mode 0700;
// permission_denied when it is anything else, or the error of lstat (no_such_file_or_directory).
std::error_code CheckPrivateFolder(const std::string& path);
// Creates the folder (mode 0700; its parent must exist) when it is missing, then checks it.
std::error_code MakePrivateFolder(const std::string& path);
// A sentence saying why path fails the rule, naming the folder and its owner ("the folder
// /tmp/ombrix-1000 belongs to user mallory (1001), not to you"); empty when it passes.
std::string PrivateFolderProblem(const std::string& path);

// The user's socket folder (see above). Nothing is created; the home's ".cache" is not checked
// beyond its owner.
std::string UserSocketFolder();

// ---- Sequenced-packet sockets -------------------------------------------------------------------

// The longest socket path the system takes (sun_path less its final zero).
inline constexpr size_t kMaxSocketPath = 107;

// A listening SOCK_SEQPACKET socket bound at path, close-on-exec (non-blocking when asked), with the
// file mode `mode` from its creation on. The caller makes sure nothing else lives at path.
UniqueFd BindSeqPacket(const std::string& path, unsigned mode, bool nonBlocking, std::error_code& error);
// A connected SOCK_SEQPACKET socket, close-on-exec and non-blocking. With a deadline, a listener whose
// backlog is full is waited for until then; without one such a connect fails (EAGAIN).
UniqueFd ConnectSeqPacket(const std::string& path, std::optional<std::chrono::steady_clock::time_point> deadline,
                          std::error_code& error);

struct ExchangeOptions {
  std::chrono::milliseconds Timeout{15000};  // the whole exchange: connect, send, answer
  std::optional<uid_t> ServerUid;            // the listener must run as this user (SO_PEERCRED)
  size_t MaxAnswer = 4096;                   // a longer answer fails with message_size
};

// Client side of the one-request/one-answer channel: connects to path, checks the server's user,
// sends request as one packet and reads one answer packet. Errors: the socket calls', timed_out,
// permission_denied (another server user), connection_reset (closed without an answer),
// message_size (answer longer than MaxAnswer), invalid_argument (empty request).
std::optional<std::vector<std::uint8_t>> ExchangeRequest(const std::string& path, std::span<const std::uint8_t> request,
                                                         const ExchangeOptions& options, std::error_code& error);

// Server side: waits until the connection's one request packet arrives, or waitMs pass. Answers the
// packet (a longer one than maxBytes is cut there; *fullSize tells its length), or nothing with
// error timed_out (silent), connection_reset (closed without a request) or the error of recv.
std::optional<std::vector<std::uint8_t>> ReceiveRequest(int fd, int waitMs, size_t maxBytes, size_t* fullSize,
                                                        std::error_code& error);
// Sends one answer packet without waiting and without SIGPIPE; false when it did not go.
bool SendAnswer(int fd, std::span<const std::uint8_t> answer);

}  // namespace plat
