// A shared object that makes its socket calls through its own GOT/PLT slots, as any library of a
// host does: the patching mode must reach these calls.
#include <sys/socket.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int probe_connect(int fd, const sockaddr* addr, socklen_t len) {
  return connect(fd, addr, len);
}
extern "C" __attribute__((visibility("default"))) ssize_t probe_send(int fd, const void* buf, size_t n) {
  return send(fd, buf, n, 0);
}
extern "C" __attribute__((visibility("default"))) ssize_t probe_write(int fd, const void* buf, size_t n) {
  return write(fd, buf, n);
}
// A call no other object of a test process makes, for patching in the test process itself.
extern "C" __attribute__((visibility("default"))) pid_t probe_getpgrp() { return getpgrp(); }
