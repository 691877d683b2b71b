// A stand-in for the TLS libraries and NSPR with scripted results: each call moves its bytes
// through the object's socket (as a TLS library does inside its calls), then leaves the scripted
// errno and result. The names are the real libraries', so the hook library wraps them.
#include "fake_tls.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

long Io(FakeTlsObject* o, bool send, void* buf, size_t n) {
  if (o->result > 0) {
    const size_t moved = static_cast<size_t>(o->result) < n ? static_cast<size_t>(o->result) : n;
    if (send) {
      [[maybe_unused]] ssize_t w = write(o->fd, buf, moved);
    } else {
      [[maybe_unused]] ssize_t r = read(o->fd, buf, moved);
    }
  }
  errno = o->error;
  return o->result;
}

}  // namespace

FAKE_EXPORT int SSL_write(FakeTlsObject* o, const void* b, int n) {
  return static_cast<int>(Io(o, true, const_cast<void*>(b), static_cast<size_t>(n)));
}
FAKE_EXPORT int SSL_read(FakeTlsObject* o, void* b, int n) {
  return static_cast<int>(Io(o, false, b, static_cast<size_t>(n)));
}
FAKE_EXPORT int SSL_write_ex(FakeTlsObject* o, const void* b, size_t n, size_t* moved) {
  const long r = Io(o, true, const_cast<void*>(b), n);
  *moved = r > 0 ? static_cast<size_t>(r) : 0;
  return r > 0 ? 1 : 0;
}
FAKE_EXPORT int SSL_read_ex(FakeTlsObject* o, void* b, size_t n, size_t* moved) {
  const long r = Io(o, false, b, n);
  *moved = r > 0 ? static_cast<size_t>(r) : 0;
  return r > 0 ? 1 : 0;
}
FAKE_EXPORT int SSL_get_wfd(const FakeTlsObject* o) { return o->namesFd ? o->fd : -1; }
FAKE_EXPORT int SSL_get_rfd(const FakeTlsObject* o) { return o->namesFd ? o->fd : -1; }
FAKE_EXPORT void SSL_free(FakeTlsObject* o) {
  o->freed = 1;
  errno = o->error;
}
FAKE_EXPORT long gnutls_record_send(FakeTlsObject* o, const void* b, size_t n) {
  return Io(o, true, const_cast<void*>(b), n);
}
FAKE_EXPORT long gnutls_record_recv(FakeTlsObject* o, void* b, size_t n) { return Io(o, false, b, n); }
FAKE_EXPORT void gnutls_deinit(FakeTlsObject* o) {
  o->freed = 1;
  errno = o->error;
}
FAKE_EXPORT int32_t PR_Write(FakeTlsObject* o, const void* b, int32_t n) {
  return static_cast<int32_t>(Io(o, true, const_cast<void*>(b), static_cast<size_t>(n)));
}
FAKE_EXPORT int32_t PR_Read(FakeTlsObject* o, void* b, int32_t n) {
  return static_cast<int32_t>(Io(o, false, b, static_cast<size_t>(n)));
}
FAKE_EXPORT int PR_GetDescType(FakeTlsObject* o) { return o->layered ? 4 : 2; }
FAKE_EXPORT int PR_FileDesc2NativeHandle(FakeTlsObject* o) { return o->fd; }
