#include "plat/automation/ServerLoop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat/automation/Remote.h"

namespace plat {

void ServeFromLoop(AutomationServer& server, std::shared_ptr<IServerLoop> loop) {
  server.SetOnMessagesLeft([&server, loop] { loop->Post([&server] { server.ServeBuffered(); }); });
  // The server announces each change once (a descriptor is watched, then unwatched before it closes).
  server.SetWatcher([&server, loop](int fd, bool watch) {
    if (!watch) return loop->Unwatch(fd);
    loop->Watch(fd, [&server, fd] { server.OnReadable(fd); });
  });
  server.SetWriteWatcher([&server, loop](int fd, bool watch) {
    if (!watch) return loop->UnwatchWritable(fd);
    loop->WatchWritable(fd, [&server, fd] { server.OnWritable(fd); });
  });
}

void EndWhenLastClientGone(AutomationServer& server, std::function<bool()> shown, std::function<void()> end) {
  server.SetOnLastClientGone([shown = std::move(shown), end = std::move(end)] {
    if (!shown || !shown()) end();
  });
}

StarterWatch::StarterWatch(pid_t starter)
    : starter_(starter), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, starter, 0))) {}

bool StarterWatch::Gone() const {
  // A starter that ended before its pidfd was opened left this process to another parent already.
  if (::getppid() != starter_) return true;
  pollfd p{pidfd_.Get(), POLLIN, 0};
  return pidfd_.Get() >= 0 && ::poll(&p, 1, 0) == 1;
}

bool StarterWatch::Abandoned(const AutomationServer& server, bool shown) const {
  return server.ClientCount() == 0 && !shown && Gone();
}

}  // namespace plat
