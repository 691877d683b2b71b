// Serving an AutomationServer from an event loop the program owns (a GUI's), and ending a program
// started for automation once nobody uses it. The loop is reached through IServerLoop, so this part
// knows no toolkit; plat/automation/QtServerLoop.h (target platform_automation_qt) adapts Qt's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "plat/UnixSocket.h"

namespace plat {

class AutomationServer;

// What serving needs of an event loop; every call comes from the loop's thread.
class IServerLoop {
 public:
  virtual ~IServerLoop() = default;
  // Runs fn on the loop's thread soon after, never from inside this call.
  virtual void Post(std::function<void()> fn) = 0;
  // Calls readable each time fd is readable, until Unwatch(fd).
  virtual void Watch(int fd, std::function<void()> readable) = 0;
  // Stops watching fd for reading (it may be closed right after, or watched again later).
  virtual void Unwatch(int fd) = 0;
  // The same for writing: writable runs each time fd is writable, until UnwatchWritable(fd).
  virtual void WatchWritable(int fd, std::function<void()> writable) = 0;
  virtual void UnwatchWritable(int fd) = 0;
};

// Serves server from loop: each descriptor the server announces is watched once and served when
// readable (and while output waits for it, when writable); messages an event's call read ahead are served from a posted
// call. The server keeps the loop until it is closed or destroyed.
void ServeFromLoop(AutomationServer& server, std::shared_ptr<IServerLoop> loop);

// A program started for automation ends (end runs) when its last client is gone while none of its
// windows is shown (shown answers); a client or the user who brought a window up keeps it running.
void EndWhenLastClientGone(AutomationServer& server, std::function<bool()> shown, std::function<void()> end);

// The process that started this one (its parent when main began), normally the client that connects
// next. A program started for automation whose starter ended before it connected waits for nobody:
// with no client connected and no window shown it should end.
class StarterWatch {
 public:
  // starter: getppid() taken first thing in main.
  explicit StarterWatch(pid_t starter);
  // Turns readable when the starter ends (a pidfd; -1 when the system gives none, then Gone() tells
  // by the parent id alone).
  int Fd() const noexcept { return pidfd_.Get(); }
  // The starter has ended (answers at once).
  bool Gone() const;
  // The starter has ended while server has no client and shown is false.
  bool Abandoned(const AutomationServer& server, bool shown) const;

 private:
  pid_t starter_;
  UniqueFd pidfd_;
};

}  // namespace plat
