// The descriptors a test program holds, as /proc/self/fd lists them.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The open descriptors, ascending (the one reading the folder left out).
inline std::vector<int> OpenDescriptors() {
  std::vector<int> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd != own) found.push_back(fd);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace
