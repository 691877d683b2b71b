// The program's side of the injection service: a privileged daemon that puts the hook library into
// the requester's processes when the program itself may not (ptrace refused). The daemon listens on
// a SOCK_SEQPACKET Unix socket; systemd socket activation starts it on the first connection, so the
// socket's presence is what "the service is installed and can run" means here.
//
// The client only talks to a socket that its expected owner (root) holds, and checks the connected
// peer's user id as well: a socket planted by another user never gets the request nor decides the
// answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "plat/InjectRequest.h"

namespace sa {

// The service's name. // verbatim
inline constexpr char kInjectServiceName[] = "OmbrixV3 DllInjectService";
inline constexpr char kInjectServiceSocket[] = "/run/ombrix/DllInjectService";
inline constexpr std::chrono::milliseconds kInjectServiceAnswerTimeout{15000};

struct InjectServiceEndpoint {
  std::string SocketPath = kInjectServiceSocket;
  uid_t ServiceUid = 0;  // who must own the socket and be the peer: root (tests: their own user)
  std::chrono::milliseconds AnswerTimeout = kInjectServiceAnswerTimeout;  // connect, send and answer
};

// Whether the service can take a request now: its socket exists, is a socket and belongs to the
// expected owner. Starts nothing itself: the first connection does (socket activation).
bool EnsureInjectServiceRunning(const InjectServiceEndpoint& endpoint);

// Sends the request and waits for the answer on a worker thread of its own, for at most the
// endpoint's time-out in all; the calling thread waits for that worker, never runs an event loop.
// Nothing when the request was not delivered or not answered in time (no socket, a foreign owner
// or peer, a short or long answer); otherwise whether the service answered success.
std::optional<bool> SendInjectServiceRequest(const InjectServiceEndpoint& endpoint,
                                             const plat::TInjectRequest& request);

// What the capture controller needs of the service (the tests give a fake).
class IInjectServiceClient {
 public:
  virtual ~IInjectServiceClient() = default;
  virtual bool EnsureRunning() = 0;
  virtual std::optional<bool> Send(const plat::TInjectRequest& request) = 0;
};

std::unique_ptr<IInjectServiceClient> NewInjectServiceClient(InjectServiceEndpoint endpoint = {});

}  // namespace sa
