// The HTTP client layer's answer reader over arbitrary server bytes (interim answers, status line,
// headers, Content-Length, chunked or to-the-end bodies): it must end, never report more body or
// more bytes than arrived, and keep the stored header block well formed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Internal.h"

namespace wn = ombrix::wininet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // what one socket buffer holds: the writer below never waits
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int bufferSize = 1 << 18;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  if (size && write(sv[0], data, size) != static_cast<ssize_t>(size)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  shutdown(sv[0], SHUT_WR);
  {
    wn::Connection c;
    c.fd = sv[1];  // closed by the connection
    wn::Answer answer;
    DWORD received = 0, error = 0;
    int interim = 0;
    const int r = wn::ReadAnswer(c, size % 3 == 0 ? "HEAD" : "GET", 1000, &answer, &received,
                                 [&](DWORD code) { return code >= 100 && code < 200 && ++interim < 1000; }, &error);
    fuzz::Check(received <= size);
    fuzz::Check(answer.body.size() <= size);
    if (r == 1) {
      fuzz::Check(answer.response.status >= 100);
      fuzz::Check(answer.response.head.size() >= 4 &&
                  answer.response.head.compare(answer.response.head.size() - 4, 4, "\r\n\r\n") == 0);
    } else if (r < 0) {
      fuzz::Check(error != 0);
    }
  }
  close(sv[0]);
  return 0;
}
