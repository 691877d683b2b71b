// The thread's last error, the tick count and the message texts of this layer's error codes.
#include <time.h>

#include <atomic>
#include <cstring>

#include "Internal.h"

namespace ombrix::wininet {
namespace {

// Each thread has its own value, so a SetLastError on one thread does not change what GetLastError
// returns on another.
thread_local DWORD lastError = 0;
// Null means Tick reads the monotonic clock. The pointer is atomic so the test hook can be changed
// while other threads read it.
std::atomic<DWORD (*)(void)> tickSource{nullptr};

struct ErrorText {
  DWORD code;
  const char* text;
};
// Searched from the front by InternetFormatErrorTextA; a code not listed gets
// ERROR_MR_MID_NOT_FOUND.
constexpr ErrorText kTexts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more handles could be generated at this time."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "An extended error was returned from the server."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the HTTP layer."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {12008, "A protocol with the required capabilities was not found."},
    {ERROR_INTERNET_INVALID_OPTION, "The option is invalid."},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length is incorrect for the option type."},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, "The option value cannot be set."},
    {12012, "The HTTP layer has been shut down."},
    {12013, "The user name was not allowed."},
    {12014, "The password was not allowed."},
    {12015, "The login request was denied."},
    {12016, "The requested operation is invalid."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation has been canceled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The supplied handle is the wrong type for the requested operation."},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "The handle is in the wrong state for the requested operation."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset."},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The date in the certificate is invalid or has expired."},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The host name in the certificate is invalid or does not match."},
    {ERROR_INTERNET_INVALID_CA, "The certificate authority is invalid or incorrect."},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The server's certificate could not be verified."},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be located."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed."},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid."},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request made to query the headers is invalid."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "An error occurred in the secure channel support."},
};

}  // namespace

DWORD LastError() { return lastError; }
void SetError(DWORD error) { lastError = error; }

DWORD Tick() {
  // The pointer is loaded once, so a concurrent change cannot null it between the check and the
  // call.
  if (auto source = tickSource.load()) return source();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds on the monotonic clock, cut to 32 bits, so the value wraps about every 49.7 days.
  // For example, 5 s and 250000000 ns give 5250.
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace ombrix::wininet

namespace wn = ombrix::wininet;

extern "C" {

DWORD InternetFormatErrorTextA(DWORD code, char* buffer, DWORD size) {
  for (const wn::ErrorText& e : wn::kTexts) {
    if (e.code != code) continue;
    // A known code with no buffer fails without telling the size it would need.
    if (!buffer || size == 0) {
      wn::SetError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Texts end in CR LF, as the message tables callers trim them from do.
    const size_t length = std::min<size_t>(std::strlen(e.text) + 2, size - 1);
    std::string text = std::string(e.text) + "\r\n";
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
  }
  // An unknown code fails whatever the buffer, and no bytes are written.
  wn::SetError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

DWORD GetLastError(void) { return wn::LastError(); }
void SetLastError(DWORD error) { wn::SetError(error); }
DWORD GetTickCount(void) { return wn::Tick(); }
// Passing null returns Tick to the monotonic clock.
void WinInetSetTickSourceForTesting(DWORD (*source)(void)) { wn::tickSource = source; }

}  // extern "C"
