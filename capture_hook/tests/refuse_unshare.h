// Seccomp filters for test programs that stand in for sandboxed hosts.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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
  return false;
}

// unshare() alone answers EPERM (the host's own range closes still work).
inline bool RefuseUnshare() { return RefuseOwnTable(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA), false, true); }

}  // namespace
