// Serving an AutomationServer from an event loop the program owns (a GUI's), and ending a program
// started for automation once nobody uses it. The loop is reached through IServerLoop, so this part
// knows no toolkit; plat/automation/QtServerLoop.h (target platform_automation_qt) adapts Qt's.
#pragma once

#include <functional>
#include <memory>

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

}  // namespace plat
