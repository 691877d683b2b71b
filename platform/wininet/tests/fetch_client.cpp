// A small program that fetches one path through the HTTP client layer and prints the body:
//   ombrix_wininet_fetch PORT PATH [CA-FILE]   (HTTPS on 127.0.0.1 when a CA file is given)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ombrix/wininet.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool tls = argc > 3;
  HINTERNET session = InternetOpenA("ombrix-fetch", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (tls) {
    std::string ca = argv[3];
    InternetSetOptionA(session, OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE, ca.data(), static_cast<DWORD>(ca.size()));
  }
  HINTERNET connect = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(std::atoi(argv[1])), nullptr,
                                       nullptr, INTERNET_SERVICE_HTTP, tls ? INTERNET_FLAG_SECURE : 0, 0);
  HINTERNET request = HttpOpenRequestA(connect, "GET", argv[2], nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
  if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
    std::fprintf(stderr, "send failed: %u\n", GetLastError());
    return 1;
  }
  char buffer[4096];
  for (DWORD n = 0; InternetReadFile(request, buffer, sizeof buffer, &n) && n > 0;) std::fwrite(buffer, 1, n, stdout);
  InternetCloseHandle(request);
  InternetCloseHandle(connect);
  InternetCloseHandle(session);
  return 0;
}
