// The running processes as the process picker lists them, read from /proc (a fixture folder in
// tests). No display needed: automation and console mode may list them too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

struct ProcessEntry {
  std::string imageName;  // the executable's file name, else the kernel's command name ("comm")
  int32_t pid = 0;
  std::string folder;     // the executable's folder ending in "/"; empty when the link cannot be read
  uid_t uid = 0;          // the real user
  bool system = false;    // another user's process, or root's
  bool operator==(const ProcessEntry&) const = default;
};

struct ProcessListOptions {
  std::string procRoot = "/proc";
  uid_t user = 0;           // whose processes are not "system" ones (the caller's real user)
  bool showSystem = false;  // list other users' and root's processes too
};
// The caller's real user, and /proc.
ProcessListOptions DefaultProcessListOptions();

// Processes by pid, ascending. Kernel threads are never listed; a process that ends while it is
// read, or whose status cannot be read, is left out.
std::vector<ProcessEntry> ListProcesses(const ProcessListOptions& options);

}  // namespace cv
