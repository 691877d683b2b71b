// TLS over OpenSSL memory BIOs behind the security-support interface: the caller moves the bytes,
// we only turn records into plaintext and back.
//
// Handles carry the address of their object in dwLower; a handle is accepted only while its object
// is in the live set (a stale or made-up handle answers SEC_E_INVALID_HANDLE, never a crash).
// Records are fed to OpenSSL one at a time, so every decrypt call uses exactly one record and the
// rest of the input stays with the caller.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrix/sspi.h"

namespace ombrix::sspi {
namespace {

// CompleteRecord and Encrypt take a record's first five bytes as its header; bytes 3 and 4 hold
// the body length, most significant byte first.
constexpr uint32_t kHeaderSize = 5;          // a TLS record's header
constexpr uint32_t kMaxPlaintext = 16384;    // a record's plaintext at most
constexpr uint32_t kTrailerSize = 256;       // room after the data for padding, tag and more
// 5 + 16384 + 2048 = 18437 bytes: CompleteRecord refuses a header announcing a longer record, so
// one record never needs more than this.
constexpr size_t kMaxRecord = kHeaderSize + kMaxPlaintext + 2048;  // a ciphertext record at most

// Owns one client SSL_CTX; the handle from AcquireCredentials points at it, and
// FreeCredentialsHandle deletes it, which frees the context.
struct Credential {
  SSL_CTX* ctx = nullptr;
  ~Credential() { SSL_CTX_free(ctx); }
};

// One connection. Once SSL_set_bio runs, the SSL owns both BIOs, so the destructor's SSL_free
// releases them too; established lets Encrypt and Decrypt in and keeps Handshake out.
struct Context {
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // records from the peer, owned by ssl
  BIO* out = nullptr;  // records to the peer, owned by ssl
  bool established = false;
  ~Context() { SSL_free(ssl); }
};

// Guards the live set in FromHandle, ToHandle and Forget, so handles can be made, checked and
// freed from several threads.
std::mutex liveMu;
std::unordered_set<const void*>& Live() {
  static auto* live = new std::unordered_set<const void*>();  // outlives every caller's thread
  return *live;
}

// The handle's dwLower is only trusted after the live-set lookup; an address that was never issued
// or was already freed gives nullptr.
template <class T>
T* FromHandle(const SecHandle* h) {
  if (!h) return nullptr;
  auto* p = reinterpret_cast<T*>(h->dwLower);
  std::lock_guard lock(liveMu);
  return Live().count(p) ? p : nullptr;
}

template <class T>
void ToHandle(T* p, SecHandle* h) {
  {
    std::lock_guard lock(liveMu);
    Live().insert(p);
  }
  // dwUpper is always 0 here; only dwLower is read back.
  h->dwLower = reinterpret_cast<uintptr_t>(p);
  h->dwUpper = 0;
}

template <class T>
T* Forget(SecHandle* h) {
  if (!h) return nullptr;
  auto* p = reinterpret_cast<T*>(h->dwLower);
  std::lock_guard lock(liveMu);
  if (!Live().erase(p)) return nullptr;
  h->dwLower = h->dwUpper = 0;
  return p;
}

// Gives the first buffer of that type at index from or later; a null descriptor or buffer array
// gives nullptr.
SecBuffer* FindBuffer(SecBufferDesc* d, uint32_t type, size_t from = 0) {
  if (!d || !d->pBuffers) return nullptr;
  for (size_t i = from; i < d->cBuffers; ++i)
    if (d->pBuffers[i].BufferType == type) return &d->pBuffers[i];
  return nullptr;
}

// The length of the first record in bytes when the data holds all of it, 0 when not yet; -1 when
// the data cannot be a record.
long CompleteRecord(const unsigned char* p, size_t n) {
  // Fewer than 5 bytes is never an error, only "not yet". Example: 17 03 03 00 20 gives length 32,
  // so 37 bytes of input return 37 and 36 return 0; "GET /..." has 'E' at byte 1 and returns -1.
  if (n < kHeaderSize) return 0;
  const size_t length = (size_t{p[3]} << 8) | p[4];
  if (p[1] != 3 || kHeaderSize + length > kMaxRecord) return -1;
  return n >= kHeaderSize + length ? static_cast<long>(kHeaderSize + length) : 0;
}

std::string DrainOut(BIO* out) {
  std::string bytes;
  char buffer[4096];
  // Reads in 4096-byte pieces until the memory BIO is empty.
  for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// Only the certificate check's result picks the status: X509_V_OK means the failure was in the
// protocol itself. ERR_clear_error keeps the error queue empty for the next call on this thread.
SECURITY_STATUS HandshakeFailure(SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  ERR_clear_error();
  switch (verify) {
    case X509_V_OK:
      return SEC_E_ILLEGAL_MESSAGE;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SEC_E_WRONG_PRINCIPAL;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return SEC_E_CERT_EXPIRED;
    default:
      // Every other verify error, such as a self-signed certificate nobody trusts, ends here.
      return SEC_E_UNTRUSTED_ROOT;
  }
}

SECURITY_STATUS AcquireCredentials(const char* package, uint32_t use, const void* authData, CredHandle* credential) {
  // Only outbound (client) credentials are made; a null package name is accepted as the default.
  if (!credential || use != SECPKG_CRED_OUTBOUND) return SEC_E_INVALID_PARAMETER;
  if (package && std::strcmp(package, UNISP_NAME_A) != 0 && std::strcmp(package, SCHANNEL_NAME_A) != 0)
    return SEC_E_SECPKG_NOT_FOUND;
  const auto* cred = static_cast<const OMBRIX_TLS_CREDENTIALS*>(authData);
  // authData is optional; when given, its version must match before any field is read.
  if (cred && cred->dwVersion != OMBRIX_TLS_CREDENTIALS_VERSION) return SEC_E_INVALID_PARAMETER;
  auto c = std::make_unique<Credential>();
  c->ctx = SSL_CTX_new(TLS_client_method());
  if (!c->ctx) return SEC_E_INSUFFICIENT_MEMORY;
  SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
  // Missing system trust paths are not fatal: the extra CA file below may be the only trust.
  if (SSL_CTX_set_default_verify_paths(c->ctx) != 1) ERR_clear_error();
  if (cred && cred->pszExtraTrustedCaFile && *cred->pszExtraTrustedCaFile &&
      SSL_CTX_load_verify_locations(c->ctx, cred->pszExtraTrustedCaFile, nullptr) != 1) {
    ERR_clear_error();
    return SEC_E_UNTRUSTED_ROOT;
  }
  // Records are given one at a time: no reading ahead, no records bigger than needed.
  SSL_CTX_set_read_ahead(c->ctx, 0);
  // ALPN wire format: each protocol name after a length byte, here 8 and "http/1.1".
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(c->ctx, kAlpn, sizeof kAlpn);
  // The handle takes ownership; only FreeCredentialsHandle deletes the object.
  ToHandle(c.release(), credential);
  return SEC_E_OK;
}

Context* NewContext(Credential& cred, const char* target) {
  auto ctx = std::make_unique<Context>();
  ctx->ssl = SSL_new(cred.ctx);
  ctx->in = BIO_new(BIO_s_mem());
  ctx->out = BIO_new(BIO_s_mem());
  // Before SSL_set_bio the BIOs belong to nobody else, so they are freed here; the unique_ptr
  // frees the SSL.
  if (!ctx->ssl || !ctx->in || !ctx->out) {
    BIO_free(ctx->in);
    BIO_free(ctx->out);
    return nullptr;
  }
  SSL_set_bio(ctx->ssl, ctx->in, ctx->out);
  BIO_set_mem_eof_return(ctx->in, -1);  // an empty input means "more to come", not the end
  SSL_set_connect_state(ctx->ssl);
  const std::string host = target ? target : "";
  in6_addr address;
  X509_VERIFY_PARAM* param = SSL_get0_param(ctx->ssl);
  // in6_addr is large enough for either family's result. An IP literal is checked against the
  // certificate's IP entries and sends no SNI.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return nullptr;
  } else {
    // No target means no name to check: refused, a certificate of any site would do.
    if (host.empty() || SSL_set1_host(ctx->ssl, host.c_str()) != 1) return nullptr;
    // A host name gets both the name check and SNI.
    SSL_set_tlsext_host_name(ctx->ssl, host.c_str());
  }
  return ctx.release();
}

SECURITY_STATUS Handshake(CredHandle* credential, CtxtHandle* context, const char* target, SecBufferDesc* input,
                          CtxtHandle* newContext, SecBufferDesc* output) {
  SecBuffer* token = FindBuffer(output, SECBUFFER_TOKEN);
  // The output token is cleared before any other check, so a caller may always pass it to
  // FreeContextBuffer.
  if (!token || !newContext) return SEC_E_INVALID_PARAMETER;
  token->pvBuffer = nullptr;
  token->cbBuffer = 0;
  Context* ctx = nullptr;
  if (!context) {
    auto* cred = FromHandle<Credential>(credential);
    if (!cred) return SEC_E_INVALID_HANDLE;
    ctx = NewContext(*cred, target);
    // Also reached for an empty or null target, before any byte is produced.
    if (!ctx) return SEC_E_INVALID_PARAMETER;
    ToHandle(ctx, newContext);
  } else {
    ctx = FromHandle<Context>(context);
    // A finished handshake cannot be continued; its context is only for Encrypt and Decrypt.
    if (!ctx || ctx->established) return SEC_E_INVALID_HANDLE;
    *newContext = *context;
  }
  // Feed every complete record of the input; the incomplete rest goes back as EXTRA.
  SecBuffer* in = FindBuffer(input, SECBUFFER_TOKEN);
  size_t used = 0, size = 0;
  const auto* bytes = in ? static_cast<const unsigned char*>(in->pvBuffer) : nullptr;
  if (in && bytes) {
    size = in->cbBuffer;
    // Stops at the first incomplete record; the loop condition ends it when CompleteRecord answers
    // 0.
    for (long r; used < size && (r = CompleteRecord(bytes + used, size - used)) != 0;) {
      if (r < 0) return SEC_E_ILLEGAL_MESSAGE;
      BIO_write(ctx->in, bytes + used, static_cast<int>(r));
      used += static_cast<size_t>(r);
    }
    // Nothing complete yet: no byte has gone to OpenSSL, and the caller keeps all of the input.
    if (used == 0 && size > 0) return SEC_E_INCOMPLETE_MESSAGE;
  }
  // With the records above in the input BIO, this either finishes or stops wanting more
  // (SSL_ERROR_WANT_READ).
  const int r = SSL_do_handshake(ctx->ssl);
  const std::string send = DrainOut(ctx->out);
  if (!send.empty()) {
    token->pvBuffer = std::malloc(send.size());
    if (!token->pvBuffer) return SEC_E_INSUFFICIENT_MEMORY;
    std::memcpy(token->pvBuffer, send.data(), send.size());
    token->cbBuffer = static_cast<uint32_t>(send.size());
  }
  // WANT_READ is the normal "send the token and come back" state; the flight drained above stays
  // in the token.
  if (r != 1 && SSL_get_error(ctx->ssl, r) != SSL_ERROR_WANT_READ) {
    std::free(token->pvBuffer);  // an alert to the peer is not sent: the caller closes
    token->pvBuffer = nullptr;
    token->cbBuffer = 0;
    return HandshakeFailure(ctx->ssl);
  }
  // Records after the last one of the handshake stay in the input BIO: give them back as well.
  const size_t unread = BIO_ctrl_pending(ctx->in);
  // The bytes still in the BIO are application records that came after the handshake; they are
  // counted in extra and dropped here, and the caller later passes them to Decrypt.
  if (r == 1) {
    char discard[4096];
    while (BIO_read(ctx->in, discard, sizeof discard) > 0) {
    }
    ctx->established = true;
  }
  // Both parts lie at the end of the input. Example: 300 bytes, 250 fed, 80 of those unread at the
  // end: extra = 50 + 80 = 130, the last 130 bytes.
  const size_t extra = (size - used) + (r == 1 ? unread : 0);
  // EXTRA is reported only in a second input buffer the caller left SECBUFFER_EMPTY.
  if (input && input->cBuffers >= 2 && input->pBuffers[1].BufferType == SECBUFFER_EMPTY && extra > 0) {
    input->pBuffers[1].BufferType = SECBUFFER_EXTRA;
    input->pBuffers[1].cbBuffer = static_cast<uint32_t>(extra);
  }
  return r == 1 ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
}

SECURITY_STATUS Encrypt(CtxtHandle* context, SecBufferDesc* message) {
  Context* ctx = FromHandle<Context>(context);
  if (!ctx || !ctx->established) return SEC_E_INVALID_HANDLE;
  SecBuffer* header = FindBuffer(message, SECBUFFER_STREAM_HEADER);
  SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
  SecBuffer* trailer = FindBuffer(message, SECBUFFER_STREAM_TRAILER);
  if (!header || !data || !trailer || !header->pvBuffer || !data->pvBuffer || !trailer->pvBuffer)
    return SEC_E_INVALID_PARAMETER;
  // Data from 1 to 16384 bytes, so the plaintext fits one record.
  if (header->cbBuffer < kHeaderSize || data->cbBuffer > kMaxPlaintext || data->cbBuffer == 0)
    return SEC_E_BUFFER_TOO_SMALL;
  if (SSL_write(ctx->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer)) <= 0) {
    ERR_clear_error();
    return SEC_E_INTERNAL_ERROR;
  }
  const std::string record = DrainOut(ctx->out);
  // The record must hold at least the header plus as many bytes as the data, and what follows must
  // fit the trailer's room.
  if (record.size() < kHeaderSize + data->cbBuffer || record.size() - kHeaderSize - data->cbBuffer > trailer->cbBuffer)
    return SEC_E_INTERNAL_ERROR;
  // The record is split by position: header, then the next cbBuffer bytes over the plaintext, then
  // the rest into the trailer; laid end to end, the caller's three buffers are the record.
  std::memcpy(header->pvBuffer, record.data(), kHeaderSize);
  header->cbBuffer = kHeaderSize;
  std::memcpy(data->pvBuffer, record.data() + kHeaderSize, data->cbBuffer);
  const size_t tail = record.size() - kHeaderSize - data->cbBuffer;
  std::memcpy(trailer->pvBuffer, record.data() + kHeaderSize + data->cbBuffer, tail);
  trailer->cbBuffer = static_cast<uint32_t>(tail);
  return SEC_E_OK;
}

SECURITY_STATUS Decrypt(CtxtHandle* context, SecBufferDesc* message) {
  Context* ctx = FromHandle<Context>(context);
  if (!ctx || !ctx->established) return SEC_E_INVALID_HANDLE;
  // Four buffers are needed because the result is written into pBuffers[0] to [3].
  if (!message || !message->pBuffers || message->cBuffers < 4) return SEC_E_INVALID_PARAMETER;
  SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
  if (!data || (!data->pvBuffer && data->cbBuffer)) return SEC_E_INVALID_PARAMETER;
  auto* bytes = static_cast<unsigned char*>(data->pvBuffer);
  const size_t size = data->cbBuffer;
  const long length = CompleteRecord(bytes, size);
  if (length < 0) return SEC_E_ILLEGAL_MESSAGE;
  if (length == 0) {
    // Example: 3 bytes need 2 more; 10 bytes of a record with body 32 need 5 + 32 - 10 = 27.
    const size_t need = size < kHeaderSize ? kHeaderSize - size : kHeaderSize + ((size_t{bytes[3]} << 8) | bytes[4]) - size;
    if (SecBuffer* missing = FindBuffer(message, SECBUFFER_EMPTY)) {
      missing->BufferType = SECBUFFER_MISSING;
      missing->cbBuffer = static_cast<uint32_t>(need);
    }
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  // Exactly one record goes to OpenSSL; the bytes after it stay the caller's.
  BIO_write(ctx->in, bytes, static_cast<int>(length));
  std::vector<unsigned char> plain(kMaxPlaintext + 256);
  const int n = SSL_read(ctx->ssl, plain.data(), static_cast<int>(plain.size()));
  DrainOut(ctx->out);  // answers OpenSSL owes the peer after post-handshake messages are not sent
  size_t produced = 0;
  if (n > 0) {
    produced = static_cast<size_t>(n);
  } else {
    const int e = SSL_get_error(ctx->ssl, n);
    ERR_clear_error();
    // close_notify from the peer ends the stream.
    if (e == SSL_ERROR_ZERO_RETURN) return SEC_I_CONTEXT_EXPIRED;
    // WANT_READ here means the record held no application data, such as a session ticket: SEC_E_OK
    // with empty data.
    if (e != SSL_ERROR_WANT_READ) return SEC_E_DECRYPT_FAILURE;
  }
  // The plaintext is written over the record's own body, so it must not be longer than that body.
  if (produced > static_cast<size_t>(length) - kHeaderSize) return SEC_E_INTERNAL_ERROR;
  std::memcpy(bytes + kHeaderSize, plain.data(), produced);
  SecBuffer* b = message->pBuffers;
  const size_t extra = size - static_cast<size_t>(length);
  b[0] = {kHeaderSize, SECBUFFER_STREAM_HEADER, bytes};
  b[1] = {static_cast<uint32_t>(produced), SECBUFFER_DATA, bytes + kHeaderSize};
  // Example: a 37-byte record giving 8 bytes of plaintext leaves 37 - 5 - 8 = 24 bytes of trailer.
  b[2] = {static_cast<uint32_t>(length - kHeaderSize - static_cast<long>(produced)), SECBUFFER_STREAM_TRAILER,
          bytes + kHeaderSize + produced};
  b[3] = extra ? SecBuffer{static_cast<uint32_t>(extra), SECBUFFER_EXTRA, bytes + length}
               : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  return SEC_E_OK;
}

}  // namespace
}  // namespace ombrix::sspi

namespace ss = ombrix::sspi;

extern "C" {

SECURITY_STATUS AcquireCredentialsHandleA(const char* principal, const char* package, uint32_t credentialUse,
                                          void* logonId, void* authData, void* getKeyFunction, void* getKeyArgument,
                                          CredHandle* credential, TimeStamp* expiry) {
  (void)principal;
  (void)logonId;
  (void)getKeyFunction;
  (void)getKeyArgument;
  // Credentials never expire here.
  if (expiry) *expiry = INT64_MAX;
  return ss::AcquireCredentials(package, credentialUse, authData, credential);
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  auto* c = ss::Forget<ss::Credential>(credential);
  if (!c) return SEC_E_INVALID_HANDLE;
  delete c;
  return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context, const char* targetName,
                                           uint32_t contextRequest, uint32_t reserved1, uint32_t targetDataRep,
                                           SecBufferDesc* input, uint32_t reserved2, CtxtHandle* newContext,
                                           SecBufferDesc* output, uint32_t* contextAttributes, TimeStamp* expiry) {
  (void)reserved1;
  (void)targetDataRep;
  (void)reserved2;
  // The output token is always allocated with malloc in Handshake and freed by FreeContextBuffer,
  // so ALLOCATE_MEMORY is reported whatever was asked.
  if (contextAttributes) *contextAttributes = contextRequest | ISC_REQ_ALLOCATE_MEMORY;
  if (expiry) *expiry = INT64_MAX;
  return ss::Handshake(credential, context, targetName, input, newContext, output);
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  auto* c = ss::Forget<ss::Context>(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  delete c;
  return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
  // Pairs with the malloc of the handshake token; std::free accepts nullptr.
  std::free(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer) {
  if (!ss::FromHandle<ss::Context>(context)) return SEC_E_INVALID_HANDLE;
  if (attribute != SECPKG_ATTR_STREAM_SIZES || !buffer) return SEC_E_UNSUPPORTED_FUNCTION;
  // Header 5, trailer 256, at most 16384 bytes of data, 4 buffers, block size 1: the sizes Encrypt
  // checks.
  const SecPkgContext_StreamSizes sizes{ss::kHeaderSize, ss::kTrailerSize, ss::kMaxPlaintext, 4, 1};
  std::memcpy(buffer, &sizes, sizeof sizes);
  return SEC_E_OK;
}

SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t qualityOfProtection, SecBufferDesc* message,
                               uint32_t sequenceNumber) {
  (void)qualityOfProtection;
  (void)sequenceNumber;
  return ss::Encrypt(context, message);
}

SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t sequenceNumber,
                               uint32_t* qualityOfProtection) {
  (void)sequenceNumber;
  if (qualityOfProtection) *qualityOfProtection = 0;
  return ss::Decrypt(context, message);
}

}  // extern "C"
