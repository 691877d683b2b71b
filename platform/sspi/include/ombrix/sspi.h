/* The TLS layer the HTTP client layer uses and the browser add-on hooks: a C interface with the names
 * and argument shapes of a security-support interface (credentials, a handshake driven by tokens the
 * caller sends and receives, records encrypted and decrypted in the caller's buffers). The caller does
 * all socket I/O, so the call order is: encrypt, then send; receive, then decrypt.
 *
 * Certificate checks are always on: the chain must lead to a system authority or to the PEM file
 * named in OMBRIX_TLS_CREDENTIALS, and the certificate must name the target (host name or IP
 * address). Every function is thread-safe; one context is used by one thread at a time. */
#ifndef OMBRIX_SSPI_H
#define OMBRIX_SSPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OMBRIX_SSPI_API __attribute__((visibility("default")))

typedef int32_t SECURITY_STATUS;

#define SEC_E_OK ((SECURITY_STATUS)0x00000000)
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312)
#define SEC_I_CONTEXT_EXPIRED ((SECURITY_STATUS)0x00090317)
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308)
#define SEC_E_INCOMPLETE_MESSAGE ((SECURITY_STATUS)0x80090318)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321)
#define SEC_E_WRONG_PRINCIPAL ((SECURITY_STATUS)0x80090322)
#define SEC_E_UNTRUSTED_ROOT ((SECURITY_STATUS)0x80090325)
#define SEC_E_ILLEGAL_MESSAGE ((SECURITY_STATUS)0x80090326)
#define SEC_E_CERT_EXPIRED ((SECURITY_STATUS)0x80090328)
#define SEC_E_DECRYPT_FAILURE ((SECURITY_STATUS)0x80090330)
#define SEC_E_INVALID_PARAMETER ((SECURITY_STATUS)0x8009035D)

typedef struct {
  uintptr_t dwLower;
  uintptr_t dwUpper;
} SecHandle;
typedef SecHandle CredHandle;
typedef SecHandle CtxtHandle;
typedef int64_t TimeStamp;

#define SECBUFFER_EMPTY 0u
#define SECBUFFER_DATA 1u
#define SECBUFFER_TOKEN 2u
#define SECBUFFER_MISSING 4u
#define SECBUFFER_EXTRA 5u
#define SECBUFFER_STREAM_TRAILER 6u
#define SECBUFFER_STREAM_HEADER 7u
#define SECBUFFER_VERSION 0u

typedef struct {
  uint32_t cbBuffer;
  uint32_t BufferType;
  void* pvBuffer;
} SecBuffer;

typedef struct {
  uint32_t ulVersion;
  uint32_t cBuffers;
  SecBuffer* pBuffers;
} SecBufferDesc;

#define SECPKG_CRED_OUTBOUND 2u
#define UNISP_NAME_A "Microsoft Unified Security Protocol Provider"
#define SCHANNEL_NAME_A "Schannel"

/* The authentication data of AcquireCredentialsHandleA (may be NULL). */
#define OMBRIX_TLS_CREDENTIALS_VERSION 1u
typedef struct {
  uint32_t dwVersion;               /* OMBRIX_TLS_CREDENTIALS_VERSION */
  const char* pszExtraTrustedCaFile; /* PEM authorities trusted besides the system's, or NULL */
} OMBRIX_TLS_CREDENTIALS;

#define ISC_REQ_SEQUENCE_DETECT 0x00000008u
#define ISC_REQ_REPLAY_DETECT 0x00000004u
#define ISC_REQ_CONFIDENTIALITY 0x00000010u
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100u
#define ISC_REQ_STREAM 0x00008000u

#define SECPKG_ATTR_STREAM_SIZES 4u
typedef struct {
  uint32_t cbHeader;
  uint32_t cbTrailer;
  uint32_t cbMaximumMessage;
  uint32_t cBuffers;
  uint32_t cbBlockSize;
} SecPkgContext_StreamSizes;

OMBRIX_SSPI_API SECURITY_STATUS AcquireCredentialsHandleA(const char* principal, const char* package,
                                                          uint32_t credentialUse, void* logonId, void* authData,
                                                          void* getKeyFunction, void* getKeyArgument,
                                                          CredHandle* credential, TimeStamp* expiry);
OMBRIX_SSPI_API SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential);

/* One step of the client handshake. context is NULL on the first call; newContext receives the
 * context. input (NULL on the first call) holds a SECBUFFER_TOKEN of bytes received and a
 * SECBUFFER_EMPTY; output holds one SECBUFFER_TOKEN, which this call always allocates (free it with
 * FreeContextBuffer; cbBuffer 0 when there is nothing to send). Answers:
 * - SEC_I_CONTINUE_NEEDED: send the token, then call again with what arrives next;
 * - SEC_E_INCOMPLETE_MESSAGE: the input holds no complete record; nothing was used;
 * - SEC_E_OK: done (send the token when not empty).
 * On both success answers the input's second buffer becomes SECBUFFER_EXTRA with the count of bytes
 * at the end of the input that were not used (the start of the next input), or stays EMPTY.
 * Certificate failures: SEC_E_WRONG_PRINCIPAL, SEC_E_UNTRUSTED_ROOT, SEC_E_CERT_EXPIRED. */
OMBRIX_SSPI_API SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context,
                                                           const char* targetName, uint32_t contextRequest,
                                                           uint32_t reserved1, uint32_t targetDataRep,
                                                           SecBufferDesc* input, uint32_t reserved2,
                                                           CtxtHandle* newContext, SecBufferDesc* output,
                                                           uint32_t* contextAttributes, TimeStamp* expiry);
OMBRIX_SSPI_API SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context);
OMBRIX_SSPI_API SECURITY_STATUS FreeContextBuffer(void* buffer);
OMBRIX_SSPI_API SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer);

/* Encrypts the SECBUFFER_DATA buffer (at most cbMaximumMessage bytes) in place into one record:
 * the record's header goes to the SECBUFFER_STREAM_HEADER buffer (cbHeader bytes, directly before
 * the data), its tail to the SECBUFFER_STREAM_TRAILER buffer (at most cbTrailer bytes, directly
 * after the data; its cbBuffer becomes the bytes used). Send header, data and trailer together. */
OMBRIX_SSPI_API SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t qualityOfProtection,
                                               SecBufferDesc* message, uint32_t sequenceNumber);
/* Decrypts one record from the start of the SECBUFFER_DATA buffer, in place. message holds four
 * buffers: that DATA buffer and three SECBUFFER_EMPTY. On SEC_E_OK they become STREAM_HEADER, DATA
 * (the plaintext, possibly empty for a record that carried none), STREAM_TRAILER and, when bytes
 * follow the record, EXTRA (those bytes, the start of the next call's input). A record not yet
 * complete: SEC_E_INCOMPLETE_MESSAGE, nothing used, a SECBUFFER_MISSING buffer says how many bytes
 * are missing at least. The peer's closing alert: SEC_I_CONTEXT_EXPIRED. */
OMBRIX_SSPI_API SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t sequenceNumber,
                                               uint32_t* qualityOfProtection);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_SSPI_H */
