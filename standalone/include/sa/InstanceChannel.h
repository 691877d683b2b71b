// One window per user: the running program listens on a Unix socket in the user's private runtime
// folder; a second start connects, asks it to restore its window and, when given an existing log
// file, to load it, waits for the answer (sent once the file is loaded) and ends.
//
// Who may talk: the folder is the user's, mode 0700 (checked by both sides), the socket is 0600, and
// each side checks the other's user id (SO_PEERCRED): only the same user hands a file over, and a
// second start only trusts a first instance of its own user. The file name travels in the message
// as UTF-8 bytes, up to PATH_MAX.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace sa {

// The socket's name in the runtime folder; its lock file adds ".lock".
inline constexpr char kInstanceSocketName[] = "OmbrixStd_Instance";
// The class name of the main window, which names the instance in traces. // verbatim
inline constexpr char kMainWindowClassName[] = "TStdOmbrixForm";

// A peer may hand a file over only when it runs as the same user.
constexpr bool AcceptInstancePeer(uid_t peer, uid_t own) { return peer == own; }

// The message of a hand-over: restore the window and, with a file name, load that file. Raises
// std::length_error for a name longer than PATH_MAX bytes or holding a zero byte.
std::string WriteSharedLogFileName(const std::optional<std::string>& fileName);
// The file name of a hand-over message (nothing: restore only); raises std::invalid_argument for a
// message that is not one.
std::optional<std::string> ReadSharedLogFileName(std::string_view message);

// The running program's end. Thread-safe.
class TInstanceServer {
 public:
  // Called on the server's thread for each accepted hand-over; the program restores its window and
  // loads the file on its GUI thread, then calls done (from any thread), which sends the answer.
  using Handler = std::function<void(std::optional<std::string> fileName, std::function<void()> done)>;

  // Takes "<dir>/OmbrixStd_Instance.lock" (address_in_use while another program holds it), replaces
  // a stale socket and listens. dir is checked (or made) as the user's private folder.
  static std::unique_ptr<TInstanceServer> Create(const std::string& dir, Handler handler, std::error_code& error);
  // Stops listening; a hand-over still waiting for its answer gets none (its sender sees the end).
  ~TInstanceServer();
  TInstanceServer(const TInstanceServer&) = delete;
  TInstanceServer& operator=(const TInstanceServer&) = delete;

  const std::string& Path() const noexcept { return path_; }
  uint64_t RefusedPeers() const noexcept { return refused_.load(); }
  // Test seam: the user id a peer must have (default: this process's).
  void SetOwnUid(uid_t uid) noexcept { ownUid_.store(uid); }

 private:
  TInstanceServer() = default;
  void Run();
  void Serve(int fd);

  Handler handler_;
  std::string path_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int stopFd_ = -1;
  std::atomic<uid_t> ownUid_{0};
  std::atomic<uint64_t> refused_{0};
  std::thread thread_;
};

enum class HandOverResult {
  NoInstance,  // nobody listens (or the folder is not the user's): this start goes on
  Done,        // the running program restored its window (and loaded the file) and answered
  Failed,      // a program listens but refused, failed or did not answer in time
};

// The second start's side: connects to the running program in dir, checks that it runs as this
// user, sends the hand-over and waits up to timeout for the answer.
HandOverResult HandOverToRunningInstance(const std::string& dir, const std::optional<std::string>& fileName,
                                         std::chrono::milliseconds timeout);

}  // namespace sa
