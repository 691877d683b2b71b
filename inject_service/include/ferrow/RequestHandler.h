// One request to the injection service: who sent it (as the kernel tells), whether that sender may
// ask, and the injection it asks for.
//
// A sender may ask when it is root or a member of the allowed group. It names its own session (its
// user id): a request for another user's session is refused. The session served is the sender's
// user's processes in the sender's login session (its audit session id; where it has none, the
// user's processes outside any login), as the program's own current session is; the system's
// services stay out. A non-root sender gets the library put into (or taken out of) those processes
// that are wholly its own: real, effective, saved and file-system user id its own, and dumpable, each
// looked at again once the tracer holds it, so the service grants no more than the user could do
// where the kernel allowed ptrace. The library path is the service's own setting, never the
// sender's, and is verified before each use.
//
// Thread-safety: InjectRequestHandler keeps no state; call it from any thread. An Injector is called
// from several threads at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/Inject.h"
#include "plat/UnixSocket.h"

namespace ferrow {

// The sender of a request, as the kernel reports it (SO_PEERCRED, SO_PEERGROUPS).
using PeerCredentials = plat::PeerCredentials;

// The injection behind the handler: the system's (plat::MakeSystemInjector) in the service, a fake
// in tests.
using Injector = plat::Injector;

struct HandlerConfig {
  std::string LibraryPath;            // the hook library
  uid_t LibraryOwner = 0;             // who must own it and its folders (root; tests: themselves)
  std::optional<gid_t> AllowedGroup;  // members may ask; nothing: only root may
  std::string ProcRoot = "/proc";     // where the sender's login session is read (tests: a fake tree)
};

struct HandlerResult {
  bool Success = false;  // the answer: -1 when true, 0 when false
  bool Refused = false;  // refused without acting (the injector was not asked)
  std::string Log;       // one line for the service's log
};

// Per-process time-out bounds: a request of 0 ms gets the injector's default, and no request holds a
// worker longer than the maximum per process.
inline constexpr std::uint32_t kMaxRequestTimeOutMs = 60000;

// Checks the sender and the request and, when both may go on, runs the injection.
[[nodiscard]] HandlerResult InjectRequestHandler(std::span<const std::uint8_t> request, const PeerCredentials& peer,
                                                 const HandlerConfig& config, Injector& injector);

// The library path made absolute and free of links, when the file is a regular file owned by
// `owner` and nobody else may write to it or any of its folders (a folder is owned by `owner` or
// root, and is writable by group or others only when it is sticky). Else nothing, and `why` says why.
[[nodiscard]] std::optional<std::string> VerifyLibrary(const std::string& path, uid_t owner, std::string& why);

}  // namespace ferrow
