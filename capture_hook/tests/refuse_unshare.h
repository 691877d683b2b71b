// Seccomp filters for test programs that stand in for sandboxed hosts.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A filter that answers `action` to unshare() and, unless onlyUnshare, close_range() (the calls that
// would give a thread a descriptor table of its own) and lets everything else through. With tsync,
// on every thread of the process. False when it could not be installed.
inline bool RefuseOwnTable(uint32_t action, bool tsync = false, bool onlyUnshare = false) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(onlyUnshare ? __NR_unshare : __NR_close_range), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, tsync ? SECCOMP_FILTER_FLAG_TSYNC : 0, &program) == 0;
}

// The refused call answers ENOSYS from a SIGSYS handler, as sandboxes that emulate calls do.
inline void AnswerTrappedCallsWithENOSYS(int, siginfo_t*, void* context) {
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// A filter that answers `action` to the system call nr (when arg0 is given, only where its first
// argument is that) and lets everything else through. False when it could not be installed.
inline bool FilterOneCall(uint32_t nr, uint32_t action, std::optional<uint32_t> arg0 = std::nullopt) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (arg0) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));  // (its low half)
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, *arg0, 0, 1));
  } else {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The trapped call answers EPERM from a SIGSYS handler.
inline void AnswerTrappedCallsWithEPERM(int, siginfo_t*, void* context) {
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

// As a browser's renderer sandbox does: the trapped call is reported on standard error and the
// process ends (status 70).
inline void ReportTrappedCallAndEnd(int, siginfo_t* info, void*) {
  char line[] = "seccomp-bpf failure in syscall nr=0x000\n";
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned nr = static_cast<unsigned>(info->si_syscall);
  line[sizeof line - 5] = kHex[(nr >> 8) & 15];
  line[sizeof line - 4] = kHex[(nr >> 4) & 15];
  line[sizeof line - 3] = kHex[nr & 15];
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
  _exit(70);
}

inline bool Handle(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  return sigaction(SIGSYS, &action, nullptr) == 0;
}

// The filter a test program is asked for by name: "eperm", "enosys", "trap" (SIGSYS, no handler:
// the process dies), "trap-handled" (SIGSYS to a handler that answers ENOSYS), "kill-thread",
// "kill-process". False for an unknown name or when it could not be installed.
inline bool InstallNamedFilter(std::string_view name, bool tsync = false) {
  if (name == "eperm") return RefuseOwnTable(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA), tsync);
  if (name == "enosys") return RefuseOwnTable(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA), tsync);
  if (name == "trap") return RefuseOwnTable(SECCOMP_RET_TRAP, tsync);
  if (name == "trap-handled") {
    struct sigaction action {};
    action.sa_sigaction = AnswerTrappedCallsWithENOSYS;
    action.sa_flags = SA_SIGINFO;
    return sigaction(SIGSYS, &action, nullptr) == 0 && RefuseOwnTable(SECCOMP_RET_TRAP, tsync);
  }
  if (name == "kill-thread") return RefuseOwnTable(SECCOMP_RET_KILL_THREAD, tsync);
  if (name == "kill-process") return RefuseOwnTable(SECCOMP_RET_KILL_PROCESS, tsync);
  // One call of those the library makes (or must never make on the host's threads), alone:
  // "renderer" (getsockopt trapped, its handler reports it and ends the process), "trap-prctl",
  // "trap-memfd", "trap-unix-socket" (trapped, its handler answers EPERM), "kill-thread-prctl",
  // "kill-thread-memfd", "kill-thread-unix-socket" (the calling thread killed).
  if (name == "renderer") return Handle(ReportTrappedCallAndEnd) && FilterOneCall(__NR_getsockopt, SECCOMP_RET_TRAP);
  const struct {
    std::string_view name;
    uint32_t nr;
    std::optional<uint32_t> arg0;
  } calls[] = {{"prctl", __NR_prctl, std::nullopt},
               {"memfd", __NR_memfd_create, std::nullopt},
               {"unix-socket", __NR_socket, AF_UNIX}};
  for (const auto& c : calls) {
    if (name == "trap-" + std::string(c.name))
      return Handle(AnswerTrappedCallsWithEPERM) && FilterOneCall(c.nr, SECCOMP_RET_TRAP, c.arg0);
    if (name == "kill-thread-" + std::string(c.name)) return FilterOneCall(c.nr, SECCOMP_RET_KILL_THREAD, c.arg0);
  }
  return false;
}

// unshare() alone answers EPERM (the host's own range closes still work).
inline bool RefuseUnshare() { return RefuseOwnTable(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA), false, true); }

}  // namespace
