// A stand-in for the browser: an object of its own that calls the WinINet-shaped layer, the socket
// calls and the TLS layer through its procedure linkage table, as a browser's objects do. (The test
// program holds the hooking layer, whose own object is never patched.)
#include <sys/socket.h>
#include <unistd.h>

#include "ombrix/sspi.h"
#include "ombrix/wininet.h"

#define APP_API extern "C" __attribute__((visibility("default")))

APP_API HINTERNET app_open(DWORD flags) {
  return InternetOpenA("addon-test/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, flags);
}
APP_API HINTERNET app_connect(HINTERNET session, int port) {
  return InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                          INTERNET_SERVICE_HTTP, 0, 0);
}
APP_API HINTERNET app_open_request(HINTERNET connect, const char* verb, const char* path, DWORD_PTR context) {
  return HttpOpenRequestA(connect, verb, path, nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, context);
}
APP_API BOOL app_send(HINTERNET request, void* optional, DWORD length) {
  return HttpSendRequestA(request, nullptr, 0, optional, length);
}
APP_API BOOL app_send_w(HINTERNET request, void* optional, DWORD length) {
  return HttpSendRequestW(request, nullptr, 0, optional, length);
}
APP_API BOOL app_read(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
  return InternetReadFile(request, buffer, size, read);
}
APP_API BOOL app_read_ex(HINTERNET request, INTERNET_BUFFERSA* buffers) {
  return InternetReadFileExA(request, buffers, 0, 0);
}
APP_API BOOL app_write(HINTERNET request, const void* buffer, DWORD size, DWORD* written) {
  return InternetWriteFile(request, buffer, size, written);
}
APP_API BOOL app_close(HINTERNET handle) { return InternetCloseHandle(handle); }
APP_API INTERNET_STATUS_CALLBACK app_set_callback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  return InternetSetStatusCallback(handle, callback);
}
APP_API DWORD app_last_error() { return GetLastError(); }
APP_API void app_set_last_error(DWORD error) { SetLastError(error); }
APP_API ssize_t app_sock_send(int socket, const void* buffer, size_t length) { return send(socket, buffer, length, 0); }
APP_API ssize_t app_sock_recv(int socket, void* buffer, size_t length) { return recv(socket, buffer, length, 0); }
APP_API int app_sock_close(int socket) { return close(socket); }
APP_API SECURITY_STATUS app_decrypt(SecBufferDesc* message) {
  CtxtHandle context{0, 0};
  return DecryptMessage(&context, message, 0, nullptr);
}
