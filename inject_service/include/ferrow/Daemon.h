// The injection service's daemon: takes connections on a listening SOCK_SEQPACKET socket, reads one
// request from each, answers it and closes it. The serving thread reads every connection itself and
// drops one that sends nothing within `RequestWaitMs`; requests that came wait in a queue per user
// and are served in turn, one user after another, by a pool of `MaxInProgress` workers, never more
// than `MaxInProgressPerUser` of one user at a time. So one user's idle connections or many requests
// delay only that user.
//
// The listening socket comes from the service manager (socket activation) or is bound by the daemon
// itself in foreground mode. The daemon runs until its stop descriptor becomes readable (a signalfd
// for SIGTERM/SIGINT in the program, an eventfd in tests), then finishes the requests in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "ferrow/Names.h"
#include "ferrow/RequestHandler.h"

namespace ferrow {

struct DaemonOptions {
  HandlerConfig Handler;
  int MaxInProgress = kMaxRequestsInProgress;
  int MaxInProgressPerUser = kMaxRequestsInProgressPerUser;
  // Connections open at once, all users together and of one user (accepted, not answered yet).
  // Beyond the first, new ones wait in the socket's backlog; beyond the second, the user's new
  // connections are closed without an answer.
  int MaxConnections = 512;
  int MaxConnectionsPerUser = 64;
  // How long a connection may take to send its request.
  int RequestWaitMs = 1000;
  // Where each request's log line goes (stderr in the program).
  std::function<void(const std::string&)> Log;
  // Lines about refused connections (refused requests, surplus, silent or unknown senders) are
  // limited, so a sender that connects in a loop cannot fill the log: at most RefusalLines in each
  // RefusalPeriod; those held back are counted in one line when a later period has begun (at the
  // next line, or when serving ends). Lines of requests the injector served are always written.
  int RefusalLines = 20;
  std::chrono::milliseconds RefusalPeriod{10000};
  // The clock of those periods (nothing: the steady clock); tests give their own.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

// Serves connections on listenFd (not taken over: the caller closes it) until stopFd is readable.
// Answers 0 when it ended on the stop descriptor, else an error of the socket calls.
std::error_code ServeRequests(int listenFd, int stopFd, const DaemonOptions& options, Injector& injector);

// The socket the service manager handed over: LISTEN_PID names this process and LISTEN_FDS is 1,
// and descriptor 3 is a listening SOCK_SEQPACKET socket. The variables are removed, so children
// never see them. Nothing, with `why` set, otherwise.
std::optional<int> TakeActivationSocket(std::string& why);

// Binds and listens on a SOCK_SEQPACKET socket at path (foreground mode), mode 0660, with the group
// set when one is given; the file appears only once the socket listens. A stale socket file there is replaced; a live
// one (a daemon answers) is an error, as is any other file.
std::optional<int> BindSocket(const std::string& path, std::optional<gid_t> group, std::error_code& error);

}  // namespace ferrow
