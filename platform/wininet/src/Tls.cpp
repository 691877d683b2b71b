// TLS connections (filled in with the SSPI-shaped library).
#include "Tls.h"

#include <unistd.h>

namespace ombrix::wininet {

struct TlsStream {};

Connection::Connection() = default;
Connection::~Connection() {
  tls.reset();
  if (fd >= 0) close(fd);
}

bool TlsStart(Connection&, const std::string&, const std::string&, DWORD, DWORD* error) {
  *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  return false;
}
bool TlsWrite(Connection&, std::string_view, DWORD, DWORD* error) {
  *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  return false;
}
long TlsRead(Connection&, DWORD, DWORD* error) {
  *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  return -1;
}
bool TlsHasData(const Connection&) { return false; }

}  // namespace ombrix::wininet
