#include "plat/automation/ServerLoop.h"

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

}  // namespace plat
