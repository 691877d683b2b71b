// TLS connections through the SSPI-shaped library: the handshake, records out (encrypt, then send)
// and records in (receive, then decrypt one record per call), and the plain socket calls they use.
#pragma once

#include <string>
#include <string_view>

#include "Internal.h"

namespace ombrix::wininet {

// Plain socket I/O with a time limit; errors as this layer's codes.
bool PlainWrite(int fd, std::string_view data, DWORD timeoutMs, DWORD* error);
long PlainRead(int fd, char* buffer, size_t size, DWORD timeoutMs, DWORD* error);

// Makes c a TLS connection to host (certificate checked against the system's authorities and
// caFile when not empty); false with the error set.
bool TlsStart(Connection& c, const std::string& host, const std::string& caFile, DWORD timeoutMs, DWORD* error);
bool TlsWrite(Connection& c, std::string_view data, DWORD timeoutMs, DWORD* error);
// Decrypts at least one record into c.pending: >0 bytes, 0 at the end of the stream, -1 on error.
long TlsRead(Connection& c, DWORD timeoutMs, DWORD* error);
// Received ciphertext is waiting to be decrypted.
bool TlsHasData(const Connection& c);

}  // namespace ombrix::wininet
