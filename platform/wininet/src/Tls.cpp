// TLS connections through the SSPI-shaped library. The call order is the one the add-on's hooks
// rely on: a record is encrypted, then sent; bytes are received, then decrypted one record per call.
#include "Tls.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ombrix/sspi.h"

namespace ombrix::wininet {

// Per-connection TLS state, owned by Connection::tls. The handshake creates the context,
// QueryContextAttributesA fills sizes afterwards, and raw holds ciphertext that TlsRead has not
// yet decrypted.
struct TlsStream {
  CtxtHandle context{};
  bool haveContext = false;
  // Header, trailer and maximum plaintext sizes per record; TlsWrite uses them to lay out each
  // record, so they must be filled before any write.
  SecPkgContext_StreamSizes sizes{};
  std::string raw;  // received bytes not yet decrypted
  // The context is deleted only when InitializeSecurityContextA set one, so a handshake that
  // failed on its first call leaves nothing to delete.
  ~TlsStream() {
    if (haveContext) DeleteSecurityContext(&context);
  }
};

Connection::Connection() = default;
Connection::~Connection() {
  // The TLS state is released before the socket is closed.
  tls.reset();
  if (fd >= 0) close(fd);
}

namespace {

// One credential per set of trusted authorities, kept for the life of the process (loading the
// system's authorities is the expensive part of a handshake).
bool CredentialFor(const std::string& caFile, CredHandle* out) {
  // One mutex for every caller, so two threads asking for the same caFile cannot both acquire a
  // handle.
  static std::mutex mu;
  static auto* credentials = new std::map<std::string, CredHandle>();  // never destroyed: see above
  std::lock_guard lock(mu);
  // A hit hands out the same handle to every connection with that caFile; a failed acquisition is
  // not stored, so the next call tries again.
  if (const auto it = credentials->find(caFile); it != credentials->end()) {
    *out = it->second;
    return true;
  }
  // An empty caFile passes null, so only the system's authorities are trusted.
  OMBRIX_TLS_CREDENTIALS data{OMBRIX_TLS_CREDENTIALS_VERSION, caFile.empty() ? nullptr : caFile.c_str()};
  CredHandle handle{};
  if (AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr, &data, nullptr, nullptr, &handle,
                                nullptr) != SEC_E_OK)
    return false;
  credentials->emplace(caFile, handle);
  *out = handle;
  return true;
}

// Only these three certificate statuses get their own code; any other failure is reported as a
// channel error.
DWORD HandshakeError(SECURITY_STATUS s) {
  switch (s) {
    case SEC_E_WRONG_PRINCIPAL:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case SEC_E_UNTRUSTED_ROOT:
      return ERROR_INTERNET_INVALID_CA;
    case SEC_E_CERT_EXPIRED:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  }
}

// Checks only the first record in raw: 5 header bytes, with the body length big-endian in bytes 3
// and 4. Example: bytes 3 and 4 of 0x01 and 0x00 give a length of 256, so 261 bytes are needed.
bool HasWholeRecord(const std::string& raw) {
  if (raw.size() < 5) return false;
  const size_t length = (size_t{static_cast<uint8_t>(raw[3])} << 8) | static_cast<uint8_t>(raw[4]);
  return raw.size() >= 5 + length;
}

}  // namespace

// Drives the handshake by alternating InitializeSecurityContextA with sends and reads. Success
// attaches the stream to c; on failure the unique_ptr deletes any context created so far.
bool TlsStart(Connection& c, const std::string& host, const std::string& caFile, DWORD timeoutMs, DWORD* error) {
  CredHandle credential{};
  if (!CredentialFor(caFile, &credential)) {
    *error = ERROR_INTERNET_INVALID_CA;
    return false;
  }
  auto tls = std::make_unique<TlsStream>();
  // Server handshake bytes not yet consumed by the library.
  std::string input;
  for (;;) {
    // in[1] starts empty; the library may turn it into SECBUFFER_EXTRA to report unconsumed bytes
    // at the end of input.
    SecBuffer in[2] = {{static_cast<uint32_t>(input.size()), SECBUFFER_TOKEN, input.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    // The first call has no context and no input and produces the opening token; every later call
    // continues the context with the bytes received.
    const SECURITY_STATUS s = InitializeSecurityContextA(
        &credential, tls->haveContext ? &tls->context : nullptr, host.c_str(),
        ISC_REQ_STREAM | ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY, 0, 0, tls->haveContext ? &inDesc : nullptr,
        0, &tls->context, &outDesc, nullptr, nullptr);
    // Set on the incomplete-message status too, so the next round continues this context instead
    // of starting a new one.
    if (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED || s == SEC_E_INCOMPLETE_MESSAGE) tls->haveContext = true;
    // The token is copied before FreeContextBuffer, because ISC_REQ_ALLOCATE_MEMORY makes the
    // library own out.pvBuffer.
    const std::string token(static_cast<const char*>(out.pvBuffer ? out.pvBuffer : ""), out.cbBuffer);
    FreeContextBuffer(out.pvBuffer);
    if (s != SEC_E_OK && s != SEC_I_CONTINUE_NEEDED && s != SEC_E_INCOMPLETE_MESSAGE) {
      *error = HandshakeError(s);
      return false;
    }
    // A token is sent even on SEC_E_OK, because the final flight can come with completion.
    if (!token.empty() && !PlainWrite(c.fd, token, timeoutMs, error)) return false;
    // On an incomplete message the input is kept whole so more bytes can be appended. Otherwise
    // only the unconsumed tail is kept: with 300 input bytes and an extra of 40, substr(260) keeps
    // the last 40.
    if (s != SEC_E_INCOMPLETE_MESSAGE)
      input = in[1].BufferType == SECBUFFER_EXTRA ? input.substr(input.size() - in[1].cbBuffer) : std::string();
    if (s == SEC_E_OK) {
      // Bytes left over after the handshake can already be application records, so they become raw
      // for TlsRead.
      tls->raw = std::move(input);
      break;
    }
    // Leftover bytes are fed to the library before reading again; waiting on the socket for data
    // already held could block.
    if (s == SEC_I_CONTINUE_NEEDED && !input.empty()) continue;
    char buffer[16384];
    const long n = PlainRead(c.fd, buffer, sizeof buffer, timeoutMs, error);
    if (n <= 0) {
      // A close during the handshake is an error; for n < 0, PlainRead has already set *error.
      if (n == 0) *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      return false;
    }
    input.append(buffer, static_cast<size_t>(n));
  }
  // TlsWrite depends on these sizes.
  if (QueryContextAttributesA(&tls->context, SECPKG_ATTR_STREAM_SIZES, &tls->sizes) != SEC_E_OK) {
    *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    return false;
  }
  c.tls = std::move(tls);
  c.secure = true;
  return true;
}

// Splits data into chunks of at most cbMaximumMessage bytes and sends one record per chunk. If
// that maximum were 16384, 40000 bytes would go as 16384, 16384 and 7232. Empty data sends nothing
// and succeeds.
bool TlsWrite(Connection& c, std::string_view data, DWORD timeoutMs, DWORD* error) {
  TlsStream& t = *c.tls;
  const SecPkgContext_StreamSizes& z = t.sizes;
  std::string record;
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), z.cbMaximumMessage);
    // Each record is header, plaintext and trailer in one string, encrypted in place.
    record.assign(z.cbHeader + n + z.cbTrailer, '\0');
    record.replace(z.cbHeader, n, data.substr(0, n));
    SecBuffer b[4] = {{z.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {static_cast<uint32_t>(n), SECBUFFER_DATA, record.data() + z.cbHeader},
                      {z.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + z.cbHeader + n},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    if (EncryptMessage(&t.context, 0, &d, 0) != SEC_E_OK) {
      *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      return false;
    }
    // The send uses the three buffer sizes as EncryptMessage left them, not the reserved sizes.
    if (!PlainWrite(c.fd, std::string_view(record).substr(0, b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer), timeoutMs,
                    error))
      return false;
    data.remove_prefix(n);
  }
  return true;
}

// Loops until one record with plaintext is decrypted into c.pending, and returns that plaintext's
// size. Returns 0 at the stream's end and -1 with *error set on failure.
long TlsRead(Connection& c, DWORD timeoutMs, DWORD* error) {
  TlsStream& t = *c.tls;
  for (;;) {
    // A record is decrypted only when it is whole; otherwise more bytes are read first.
    if (HasWholeRecord(t.raw)) {
      SecBuffer b[4] = {{static_cast<uint32_t>(t.raw.size()), SECBUFFER_DATA, t.raw.data()},
                        {0, SECBUFFER_EMPTY, nullptr}, {0, SECBUFFER_EMPTY, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc d{SECBUFFER_VERSION, 4, b};
      const SECURITY_STATUS s = DecryptMessage(&t.context, &d, 0, nullptr);
      // The peer's closing alert ends the stream.
      if (s == SEC_I_CONTEXT_EXPIRED) return 0;
      if (s != SEC_E_OK) {
        *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        return -1;
      }
      size_t plain = 0, extra = 0;
      // The plaintext points into t.raw, so it is appended to pending before raw is erased.
      for (const SecBuffer& x : b) {
        if (x.BufferType == SECBUFFER_DATA) {
          c.pending.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
          plain = x.cbBuffer;
        }
        if (x.BufferType == SECBUFFER_EXTRA) extra = x.cbBuffer;
      }
      // Everything but the unconsumed tail goes. Example: 600 raw bytes with a 400-byte record
      // leave an extra of 200, and the first 400 bytes are erased.
      t.raw.erase(0, t.raw.size() - extra);
      if (plain > 0) return static_cast<long>(plain);
      continue;  // a record without plaintext (a ticket): read on
    }
    char buffer[16384];
    const long n = PlainRead(c.fd, buffer, sizeof buffer, timeoutMs, error);
    if (n < 0) return -1;
    if (n == 0) {
      // A close in the middle of a record is an abort, not an end.
      if (t.raw.empty()) return 0;  // ended without the closing alert: what came is all there is
      *error = ERROR_INTERNET_CONNECTION_ABORTED;
      return -1;
    }
    t.raw.append(buffer, static_cast<size_t>(n));
  }
}

// True even for a partial record, so this says nothing about whether a TlsRead call would block.
bool TlsHasData(const Connection& c) { return c.tls && !c.tls->raw.empty(); }

}  // namespace ombrix::wininet
