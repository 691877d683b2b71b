// The object of the scripted TLS stand-in (fake_tls.cpp): what its next call returns and leaves.
#pragma once

struct FakeTlsObject {
  int fd;       // the socket its calls move bytes through
  long result;  // what each call returns (bytes moved when above 0)
  int error;    // the errno each call leaves
  int namesFd;  // SSL_get_rfd/wfd answer fd (else -1)
  int layered;  // PR_GetDescType answers the layered type
  int freed;
};
