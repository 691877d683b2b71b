// The shared object the injection tests load into their client. It reports on descriptor 197 (a
// number no process opens by chance), when the client has it open: "loaded" from its constructor,
// "detached" when its detach function is called.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kReportFd = 197;

void Report(const char* text, size_t length) {
  if (fcntl(kReportFd, F_GETFD) != -1 && write(kReportFd, text, length) < 0) {
    // Nothing to do: the test sees the missing report.
  }
}

__attribute__((constructor)) void OnLoad() { Report("loaded\n", 7); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void taplin_detach() { Report("detached\n", 9); }

extern "C" __attribute__((visibility("default"))) int probe_settings(const char* text) {
  Report("settings ", 9);
  Report(text, strlen(text));
  Report("\n", 1);
  return strcmp(text, "refuse") == 0 ? -1 : 0;
}
