#include "plat/automation/ServerLoop.h"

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

}  // namespace plat
