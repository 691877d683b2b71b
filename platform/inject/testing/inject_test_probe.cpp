// The shared object the injection tests load into their client. It reports on descriptor 197 (a
// number no process opens by chance), when the client has it open: "loaded" from its constructor,
// "detached" when its detach function is called.
//
// A client whose environment holds INJECT_TEST_PROBE_ON_LOAD has its constructor misbehave inside
// the loading call, as a hostile target can: "exec PATH ARG" starts that program, "fault" calls
// address 0 (a fault at the injector's return address on the wrong stack), "setuid UID" changes
// every user id of the process (root only).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kReportFd = 197;

void Report(const char* text, size_t length) {
  if (fcntl(kReportFd, F_GETFD) != -1 && write(kReportFd, text, length) < 0) {
    // Nothing to do: the test sees the missing report.
  }
}

// A call through a null pointer must jump to address 0 itself: the undefined-behaviour sanitizer's
// function-type check (clang) would fault earlier, reading the bytes before the callee.
#if defined(__clang__)
#define JUMPS_TO_ZERO __attribute__((no_sanitize("function")))
#else
#define JUMPS_TO_ZERO
#endif

JUMPS_TO_ZERO void Misbehave(const char* order) {
  static char line[512];
  strncpy(line, order, sizeof line - 1);
  if (strncmp(line, "exec ", 5) == 0) {
    char* path = line + 5;
    char* arg = strchr(path, ' ');
    if (arg) *arg++ = '\0';
    char* args[] = {path, arg, nullptr};
    execv(path, args);
  } else if (strcmp(line, "fault") == 0) {
    void (*volatile nowhere)() = nullptr;
    nowhere();
  } else if (strncmp(line, "setuid ", 7) == 0) {
    const uid_t uid = static_cast<uid_t>(strtoul(line + 7, nullptr, 10));
    if (setresuid(uid, uid, uid) != 0) Report("setuid failed\n", 14);
  }
}

__attribute__((constructor)) void OnLoad() {
  Report("loaded\n", 7);
  if (const char* order = getenv("INJECT_TEST_PROBE_ON_LOAD")) Misbehave(order);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void taplin_detach() { Report("detached\n", 9); }

extern "C" __attribute__((visibility("default"))) int probe_settings(const char* text) {
  Report("settings ", 9);
  Report(text, strlen(text));
  Report("\n", 1);
  return strcmp(text, "refuse") == 0 ? -1 : 0;
}
