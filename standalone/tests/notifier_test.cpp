#include "sa/Notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Standard error goes to a pipe for the life of the object.
class StderrToPipe {
 public:
  StderrToPipe() {
    saved_ = ::dup(STDERR_FILENO);
    EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    ::dup2(pipe_[1], STDERR_FILENO);
  }
  ~StderrToPipe() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Fills the pipe until it takes nothing more.
  void Fill() {
    const std::string block(4096, 'x');
    while (::write(pipe_[1], block.data(), block.size()) > 0) {
    }
    while (::write(pipe_[1], "x", 1) > 0) {
    }
  }
  std::string Drain() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
};

TEST(StderrNotifier, WritesOneLineAndNeverBlocks) {
  int quits = 0;
  auto notifier = sa::NewStderrNotifier([&] { ++quits; });
  StderrToPipe pipe;
  errno = EINTR;
  notifier->ShowMessage("please don't start me twice", "information...", sa::MessageIcon::Error);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(pipe.Drain(), "information...: please don't start me twice\n");

  // A full pipe (nobody reads standard error): the line is dropped, the caller goes on.
  pipe.Fill();
  notifier->ShowMessage("dropped", "information...", sa::MessageIcon::Error);
  EXPECT_EQ(pipe.Drain().find("dropped"), std::string::npos);

  notifier->RequestQuit();
  EXPECT_EQ(quits, 1);
  sa::NewStderrNotifier()->RequestQuit();  // without a callback: nothing
}

}  // namespace
