// Leaves the process room for exactly N more descriptors, for tests of what runs out of them: every
// free descriptor number below the highest in use is taken (held open, /dev/null) and the soft
// RLIMIT_NOFILE set N above it. The destructor restores the limit and frees what it held. Tests run
// one per process; threads of the test must not open descriptors meanwhile except the ones tested.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vxtest {

class DescriptorRoom {
 public:
  explicit DescriptorRoom(int room) {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (fd > highest) {
        ::close(fd);
        break;
      }
      held_.push_back(fd);
    }
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
    valid_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorRoom() {
    if (valid_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : held_) ::close(fd);
  }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;

  // The limit is in place.
  bool Valid() const { return valid_; }

 private:
  rlimit saved_{};
  bool valid_ = false;
  std::vector<int> held_;
};

}  // namespace vxtest
