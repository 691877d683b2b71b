#include "plat/automation/ServerLoop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>

#include "plat/automation/Remote.h"

namespace plat {

void ServeFromLoop(AutomationServer& server, std::shared_ptr<IServerLoop> loop) {
  server.SetOnMessagesLeft([&server, loop] { loop->Post([&server] { server.ServeBuffered(); }); });
  server.SetWatcher([&server, loop, watched = std::set<int>()](int fd, bool watch) mutable {
    if (!watch) {
      if (watched.erase(fd) != 0) loop->Unwatch(fd);
      return;
    }
    if (!watched.insert(fd).second) return;
    loop->Watch(fd, [&server, fd] { server.OnReadable(fd); });
  });
  server.SetWriteWatcher([&server, loop, watched = std::set<int>()](int fd, bool watch) mutable {
    if (!watch) {
      if (watched.erase(fd) != 0) loop->UnwatchWritable(fd);
      return;
    }
    if (!watched.insert(fd).second) return;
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
