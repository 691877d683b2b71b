/* The HTTP client layer the browser host loads pages through and the browser add-on hooks in-process.
 *
 * A C interface with the names and argument shapes its callers (the host, the add-on's hooks) expect:
 * session, connect and request handles, synchronous and asynchronous sessions with status callbacks,
 * header and option queries, a per-thread last error, a URL cache and a millisecond tick count.
 * Every exported function is a thin entry over internal code and never calls another exported
 * function, so a hook on any of them sees one event per call of the application. Socket calls go to
 * the C library and TLS calls to the SSPI-shaped library, both through the procedure linkage table.
 * Handle values are small integers, never reused within a process.
 *
 * Every function is thread-safe. Functions answering BOOL set the thread's last error on failure
 * (GetLastError); on success the last error is left as it was unless said otherwise. */
#ifndef OMBRIX_WININET_H
#define OMBRIX_WININET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OMBRIX_WININET_API __attribute__((visibility("default")))

typedef int BOOL;
typedef uint32_t DWORD;
typedef uintptr_t DWORD_PTR;
typedef uint16_t INTERNET_PORT;
typedef uint16_t WCHAR; /* a UTF-16 code unit */
typedef void* HINTERNET;

/* ---- errors (GetLastError) -------------------------------------------------------------------- */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_IO_PENDING 997u

#define ERROR_INTERNET_OUT_OF_HANDLES 12001u
#define ERROR_INTERNET_TIMEOUT 12002u
#define ERROR_INTERNET_EXTENDED_ERROR 12003u
#define ERROR_INTERNET_INTERNAL_ERROR 12004u
#define ERROR_INTERNET_INVALID_URL 12005u
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006u
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007u
#define ERROR_INTERNET_INVALID_OPTION 12009u
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010u
#define ERROR_INTERNET_OPTION_NOT_SETTABLE 12011u
#define ERROR_INTERNET_OPERATION_CANCELLED 12017u
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018u
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019u
#define ERROR_INTERNET_CANNOT_CONNECT 12029u
#define ERROR_INTERNET_CONNECTION_ABORTED 12030u
#define ERROR_INTERNET_CONNECTION_RESET 12031u
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037u
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038u
#define ERROR_INTERNET_INVALID_CA 12045u
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055u
#define ERROR_HTTP_HEADER_NOT_FOUND 12150u
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_HTTP_INVALID_HEADER 12153u
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154u
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157u

/* ---- sessions, connections, requests ---------------------------------------------------------- */
#define INTERNET_OPEN_TYPE_PRECONFIG 0u
#define INTERNET_OPEN_TYPE_DIRECT 1u
#define INTERNET_SERVICE_HTTP 3u
#define INTERNET_DEFAULT_HTTP_PORT 80u
#define INTERNET_DEFAULT_HTTPS_PORT 443u
#define INTERNET_INVALID_PORT_NUMBER 0u

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u
#define INTERNET_FLAG_NO_AUTH 0x00040000u

/* ---- status callback --------------------------------------------------------------------------- */
typedef void (*INTERNET_STATUS_CALLBACK)(HINTERNET handle, DWORD_PTR context, DWORD status, void* information,
                                         DWORD informationLength);
#define INTERNET_INVALID_STATUS_CALLBACK ((INTERNET_STATUS_CALLBACK)(intptr_t)-1)

#define INTERNET_STATUS_CONNECTING_TO_SERVER 20u  /* information: the server's address text */
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21u   /* information: the server's address text */
#define INTERNET_STATUS_SENDING_REQUEST 30u
#define INTERNET_STATUS_REQUEST_SENT 31u          /* information: DWORD, bytes sent */
#define INTERNET_STATUS_RECEIVING_RESPONSE 40u
#define INTERNET_STATUS_RESPONSE_RECEIVED 41u     /* information: DWORD, bytes received */
#define INTERNET_STATUS_HANDLE_CREATED 60u        /* information: INTERNET_ASYNC_RESULT, dwResult = the handle */
#define INTERNET_STATUS_HANDLE_CLOSING 70u        /* information: HINTERNET, the handle */
#define INTERNET_STATUS_REQUEST_COMPLETE 100u     /* information: INTERNET_ASYNC_RESULT */
#define INTERNET_STATUS_REDIRECT 110u             /* information: the new URL text */
#define INTERNET_STATUS_INTERMEDIATE_RESPONSE 120u /* information: DWORD, the 1xx status code */

typedef struct {
  DWORD_PTR dwResult; /* TRUE or FALSE for a completed send; the handle for HANDLE_CREATED */
  DWORD dwError;
} INTERNET_ASYNC_RESULT;

/* ---- options ------------------------------------------------------------------------------------ */
#define INTERNET_OPTION_CONNECT_TIMEOUT 2u
#define INTERNET_OPTION_SEND_TIMEOUT 5u
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6u
#define INTERNET_OPTION_HANDLE_TYPE 9u
#define INTERNET_OPTION_REQUEST_FLAGS 23u
#define INTERNET_OPTION_USERNAME 28u
#define INTERNET_OPTION_PASSWORD 29u
#define INTERNET_OPTION_SECURITY_FLAGS 31u
#define INTERNET_OPTION_URL 34u
#define INTERNET_OPTION_END_BROWSER_SESSION 42u
#define INTERNET_OPTION_CONTEXT_VALUE 45u
#define INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO 67u
/* Our own option (session handles, set only): the path of a PEM file of certificate authorities to
 * trust besides the system's, for tests against a server with a certificate made at test time. */
#define OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE 0x4F420001u

#define INTERNET_HANDLE_TYPE_INTERNET 1u
#define INTERNET_HANDLE_TYPE_CONNECT_HTTP 3u
#define INTERNET_HANDLE_TYPE_HTTP_REQUEST 13u

#define INTERNET_REQFLAG_FROM_CACHE 0x00000001u
#define SECURITY_FLAG_SECURE 0x00000001u

/* INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO */
typedef struct {
  DWORD Socket;
  DWORD SourcePort;
  DWORD DestPort;
  DWORD Flags; /* IDSI_FLAG_SECURE on a TLS connection */
} INTERNET_DIAGNOSTIC_SOCKET_INFO;
#define IDSI_FLAG_SECURE 0x00000002u

/* ---- header queries ----------------------------------------------------------------------------- */
#define HTTP_QUERY_CONTENT_TYPE 1u
#define HTTP_QUERY_CONTENT_LENGTH 5u
#define HTTP_QUERY_DATE 9u
#define HTTP_QUERY_EXPIRES 10u
#define HTTP_QUERY_LAST_MODIFIED 11u
#define HTTP_QUERY_VERSION 18u
#define HTTP_QUERY_STATUS_CODE 19u
#define HTTP_QUERY_STATUS_TEXT 20u
#define HTTP_QUERY_RAW_HEADERS 21u
#define HTTP_QUERY_RAW_HEADERS_CRLF 22u
#define HTTP_QUERY_CONNECTION 23u
#define HTTP_QUERY_CONTENT_ENCODING 29u
#define HTTP_QUERY_LOCATION 33u
#define HTTP_QUERY_SERVER 37u
#define HTTP_QUERY_USER_AGENT 39u
#define HTTP_QUERY_WWW_AUTHENTICATE 40u
#define HTTP_QUERY_SET_COOKIE 43u
#define HTTP_QUERY_COOKIE 44u
#define HTTP_QUERY_REQUEST_METHOD 45u
#define HTTP_QUERY_CACHE_CONTROL 49u
#define HTTP_QUERY_CUSTOM 65535u
#define HTTP_QUERY_FLAG_REQUEST_HEADERS 0x80000000u
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

/* Request bodies in pieces (HttpSendRequestExA, InternetReadFileExA). */
typedef struct _INTERNET_BUFFERSA {
  DWORD dwStructSize;
  struct _INTERNET_BUFFERSA* Next;
  const char* lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  void* lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
} INTERNET_BUFFERSA;

/* ---- the functions ------------------------------------------------------------------------------ */
OMBRIX_WININET_API HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                                           const char* proxyBypass, DWORD flags);
OMBRIX_WININET_API HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                                              const char* userName, const char* password, DWORD service,
                                              DWORD flags, DWORD_PTR context);
OMBRIX_WININET_API HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName,
                                              const char* version, const char* referrer, const char** acceptTypes,
                                              DWORD flags, DWORD_PTR context);
/* headersLength (A: bytes, W: code units) may be (DWORD)-1 for a zero-terminated text. */
OMBRIX_WININET_API BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                                         void* optional, DWORD optionalLength);
OMBRIX_WININET_API BOOL HttpSendRequestW(HINTERNET request, const WCHAR* headers, DWORD headersLength,
                                         void* optional, DWORD optionalLength);
OMBRIX_WININET_API BOOL HttpSendRequestExA(HINTERNET request, INTERNET_BUFFERSA* buffersIn,
                                           INTERNET_BUFFERSA* buffersOut, DWORD flags, DWORD_PTR context);
OMBRIX_WININET_API BOOL HttpEndRequestA(HINTERNET request, INTERNET_BUFFERSA* buffersOut, DWORD flags,
                                        DWORD_PTR context);
OMBRIX_WININET_API BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD bytesToWrite,
                                          DWORD* bytesWritten);
OMBRIX_WININET_API BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
OMBRIX_WININET_API BOOL InternetReadFileExA(HINTERNET file, INTERNET_BUFFERSA* buffersOut, DWORD flags,
                                            DWORD_PTR context);
OMBRIX_WININET_API BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* bytesAvailable, DWORD flags,
                                                   DWORD_PTR context);
OMBRIX_WININET_API BOOL InternetCloseHandle(HINTERNET handle);
/* Answers the callback it replaces, or INTERNET_INVALID_STATUS_CALLBACK for a bad handle. Handles
 * made later below this one inherit the callback. */
OMBRIX_WININET_API INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle,
                                                                      INTERNET_STATUS_CALLBACK callback);
OMBRIX_WININET_API BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength);
OMBRIX_WININET_API BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength);
/* Texts are written zero-terminated, *bufferLength set to their length; too small a buffer fails with
 * ERROR_INSUFFICIENT_BUFFER and *bufferLength set to the size needed, terminator included. */
OMBRIX_WININET_API BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                                       DWORD* index);

/* The URL cache: entries of cached answers and cookies. */
typedef struct {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME; /* 100-ns intervals since 1601-01-01 UTC */

#define NORMAL_CACHE_ENTRY 0x00000001u
#define COOKIE_CACHE_ENTRY 0x00100000u

typedef struct {
  DWORD dwStructSize;
  char* lpszSourceUrlName;
  char* lpszLocalFileName;
  DWORD CacheEntryType;
  DWORD dwUseCount;
  DWORD dwHitRate;
  DWORD dwSizeLow;
  DWORD dwSizeHigh;
  FILETIME LastModifiedTime;
  FILETIME ExpireTime;
  FILETIME LastAccessTime;
  FILETIME LastSyncTime;
  char* lpHeaderInfo;
  DWORD dwHeaderInfoSize;
  char* lpszFileExtension;
  DWORD dwExemptDelta;
} INTERNET_CACHE_ENTRY_INFOA;

/* The entry is written into the buffer with its texts after the record; too small a buffer (or none)
 * fails with ERROR_INSUFFICIENT_BUFFER and the size needed. A missing entry: ERROR_FILE_NOT_FOUND. */
OMBRIX_WININET_API BOOL GetUrlCacheEntryInfoExA(const char* url, INTERNET_CACHE_ENTRY_INFOA* entry,
                                                DWORD* entrySize, char* redirectUrl, DWORD* redirectUrlSize,
                                                void* reserved, DWORD flags);
OMBRIX_WININET_API BOOL DeleteUrlCacheEntry(const char* url);
/* Adds or replaces the entry of url. localFileName: NULL, or a file below the cache's own folder. */
OMBRIX_WININET_API BOOL CommitUrlCacheEntryA(const char* url, const char* localFileName, FILETIME expireTime,
                                             FILETIME lastModifiedTime, DWORD cacheEntryType,
                                             const char* headerInfo, DWORD headerInfoLength,
                                             const char* fileExtension, const char* originalUrl);
/* Enumeration: pattern NULL or "" lists every entry, "cookie:" the cookie entries. Entries are those
 * of the cache at the first call. An enumeration handle is closed with FindCloseUrlCache. */
OMBRIX_WININET_API void* FindFirstUrlCacheEntryA(const char* searchPattern, INTERNET_CACHE_ENTRY_INFOA* entry,
                                                 DWORD* entrySize);
/* The end of the enumeration: ERROR_NO_MORE_ITEMS. */
OMBRIX_WININET_API BOOL FindNextUrlCacheEntryA(void* enumeration, INTERNET_CACHE_ENTRY_INFOA* entry,
                                               DWORD* entrySize);
OMBRIX_WININET_API BOOL FindCloseUrlCache(void* enumeration);

/* ---- error texts, last error, ticks -------------------------------------------------------------- */
/* The message text of one of this layer's error codes, ending in CR LF, written zero-terminated into
 * buffer (cut to size - 1 characters); answers the characters written, 0 (last error
 * ERROR_MR_MID_NOT_FOUND) for a code without a text. */
OMBRIX_WININET_API DWORD InternetFormatErrorTextA(DWORD code, char* buffer, DWORD size);
/* The calling thread's last error. */
OMBRIX_WININET_API DWORD GetLastError(void);
OMBRIX_WININET_API void SetLastError(DWORD error);
/* Milliseconds of the system's monotonic clock, cut to 32 bits: one clock for every process. */
OMBRIX_WININET_API DWORD GetTickCount(void);
/* Test seam: a source of ticks in place of the clock (NULL: the clock again). */
OMBRIX_WININET_API void WinInetSetTickSourceForTesting(DWORD (*source)(void));

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_WININET_H */
