#include "sa/Notifier.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sa {
namespace {

class StderrNotifier : public IUserNotifier {
 public:
  explicit StderrNotifier(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}

  void ShowMessage(std::string_view text, std::string_view caption, MessageIcon) override {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text);
    // A pipe reports writable only with PIPE_BUF bytes free, and a write of at most PIPE_BUF bytes
    // is then taken whole at once: the line never blocks the caller, nor is it torn.
    if (line.size() >= PIPE_BUF) line.resize(PIPE_BUF - 1);
    line += '\n';
    const int saved = errno;
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) [[maybe_unused]]
      ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    errno = saved;
  }
  void RequestQuit() override {
    if (onQuit_) onQuit_();
  }

 private:
  std::function<void()> onQuit_;
};

}  // namespace

std::unique_ptr<IUserNotifier> NewStderrNotifier(std::function<void()> onQuit) {
  return std::make_unique<StderrNotifier>(std::move(onQuit));
}

}  // namespace sa
