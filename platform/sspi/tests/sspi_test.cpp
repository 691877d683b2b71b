// The TLS layer against an OpenSSL server held in memory: the handshake driven by tokens, records
// encrypted and decrypted in place one at a time, input split anywhere, certificate failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "ombrix/sspi.h"

namespace {

// A self-signed certificate for the IP address 127.0.0.1, made once, its PEM in a temporary file.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pemPath;
  TestCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    char path[] = "/tmp/ombrix-sspi-ca-XXXXXX";
    const int fd = mkstemp(path);
    pemPath = path;
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, cert);
    fclose(f);
  }
  ~TestCertificate() {
    unlink(pemPath.c_str());
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCertificate& Certificate() {
  static TestCertificate c;
  return c;
}

// The peer: an OpenSSL server whose records travel through two memory BIOs.
struct Server {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL* ssl = nullptr;
  BIO* in = BIO_new(BIO_s_mem());   // what the client sent
  BIO* out = BIO_new(BIO_s_mem());  // what the server sends
  Server() {
    SSL_CTX_use_certificate(ctx, Certificate().cert);
    SSL_CTX_use_PrivateKey(ctx, Certificate().key);
    ssl = SSL_new(ctx);
    SSL_set_bio(ssl, in, out);
    BIO_set_mem_eof_return(in, -1);
    SSL_set_accept_state(ssl);
  }
  ~Server() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  void Receive(const void* data, size_t n) { BIO_write(in, data, static_cast<int>(n)); }
  std::string Sent() {
    std::string s;
    char buffer[4096];
    for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;) s.append(buffer, static_cast<size_t>(n));
    return s;
  }
};

class SspiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredential_) FreeCredentialsHandle(&credential_);
  }
  void Acquire(bool trustTestCa) {
    OMBRIX_TLS_CREDENTIALS data{OMBRIX_TLS_CREDENTIALS_VERSION, Certificate().pemPath.c_str()};
    ASSERT_EQ(AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr,
                                        trustTestCa ? &data : nullptr, nullptr, nullptr, &credential_, nullptr),
              SEC_E_OK);
    haveCredential_ = true;
  }
  // Runs the handshake with the server; answers the last status. Bytes left over go to pending_.
  SECURITY_STATUS Handshake(const char* target) {
    std::string input;
    for (int round = 0; round < 20; ++round) {
      SecBuffer in[2] = {{static_cast<uint32_t>(input.size()), SECBUFFER_TOKEN, input.data()}, {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      const SECURITY_STATUS s = InitializeSecurityContextA(&credential_, haveContext_ ? &context_ : nullptr, target,
                                                           ISC_REQ_STREAM | ISC_REQ_ALLOCATE_MEMORY, 0, 0,
                                                           haveContext_ ? &inDesc : nullptr, 0, &context_, &outDesc,
                                                           nullptr, nullptr);
      haveContext_ = haveContext_ || s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED || s == SEC_E_INCOMPLETE_MESSAGE;
      if (out.cbBuffer) server_->Receive(out.pvBuffer, out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
      const std::string extra = in[1].BufferType == SECBUFFER_EXTRA ? input.substr(input.size() - in[1].cbBuffer) : "";
      if (s == SEC_E_OK) {
        pending_ = extra;
        return s;
      }
      if (s == SEC_I_CONTINUE_NEEDED) input = extra;
      else if (s != SEC_E_INCOMPLETE_MESSAGE) return s;
      SSL_do_handshake(server_->ssl);
      input += server_->Sent();
    }
    return SEC_E_INTERNAL_ERROR;
  }
  // Encrypts text into one record.
  std::string Encrypt(std::string text) {
    SecPkgContext_StreamSizes sizes{};
    EXPECT_EQ(QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
    std::string buffer(sizes.cbHeader + text.size() + sizes.cbTrailer, '\0');
    buffer.replace(sizes.cbHeader, text.size(), text);
    SecBuffer b[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, buffer.data()},
                      {static_cast<uint32_t>(text.size()), SECBUFFER_DATA, buffer.data() + sizes.cbHeader},
                      {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, buffer.data() + sizes.cbHeader + text.size()},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    EXPECT_EQ(EncryptMessage(&context_, 0, &d, 0), SEC_E_OK);
    EXPECT_NE(std::string(static_cast<char*>(b[1].pvBuffer), b[1].cbBuffer), text);  // encrypted in place
    return buffer.substr(0, b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
  }
  // One decrypt call over data: status, plaintext, and how many bytes it left as EXTRA.
  struct Decrypted {
    SECURITY_STATUS status;
    std::string plain;
    size_t extra = 0;
    uint32_t missing = 0;
  };
  Decrypted Decrypt(std::string& data) {
    SecBuffer b[4] = {{static_cast<uint32_t>(data.size()), SECBUFFER_DATA, data.data()},
                      {0, SECBUFFER_EMPTY, nullptr}, {0, SECBUFFER_EMPTY, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    Decrypted r{DecryptMessage(&context_, &d, 0, nullptr), {}};
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA && r.status == SEC_E_OK) r.plain.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
      if (x.BufferType == SECBUFFER_EXTRA) r.extra = x.cbBuffer;
      if (x.BufferType == SECBUFFER_MISSING) r.missing = x.cbBuffer;
    }
    return r;
  }
  // Decrypts every record of data, one call each; the plaintexts in order (empty ones left out).
  std::vector<std::string> DecryptAll(std::string data) {
    std::vector<std::string> plain;
    while (!data.empty()) {
      const Decrypted r = Decrypt(data);
      EXPECT_EQ(r.status, SEC_E_OK);
      if (r.status != SEC_E_OK) break;
      if (!r.plain.empty()) plain.push_back(r.plain);
      data = data.substr(data.size() - r.extra);
    }
    return plain;
  }

  std::unique_ptr<Server> server_ = std::make_unique<Server>();
  CredHandle credential_{};
  CtxtHandle context_{};
  bool haveCredential_ = false, haveContext_ = false;
  std::string pending_;
};

TEST_F(SspiTest, RecordsTravelBothWaysOneRecordPerDecrypt) {
  Acquire(/*trustTestCa=*/true);
  ASSERT_EQ(Handshake("127.0.0.1"), SEC_E_OK);
  const std::string request = Encrypt("GET / HTTP/1.1\r\n\r\n");
  server_->Receive(request.data(), request.size());
  char got[100];
  const int n = SSL_read(server_->ssl, got, sizeof got);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), "GET / HTTP/1.1\r\n\r\n");
  // Two answers in one input: the first call uses one record and hands the rest back as EXTRA.
  SSL_write(server_->ssl, "first", 5);
  SSL_write(server_->ssl, "second", 6);
  EXPECT_EQ(DecryptAll(pending_ + server_->Sent()), (std::vector<std::string>{"first", "second"}));
  // The peer's closing alert ends the context's stream.
  SSL_shutdown(server_->ssl);
  std::string alert = server_->Sent();
  EXPECT_EQ(Decrypt(alert).status, SEC_I_CONTEXT_EXPIRED);
}

TEST_F(SspiTest, ARecordSplitAcrossReadsIsUsedOnlyWhenWhole) {
  Acquire(true);
  ASSERT_EQ(Handshake("127.0.0.1"), SEC_E_OK);
  const std::string request = Encrypt("ping");
  server_->Receive(request.data(), request.size());
  char got[16];
  ASSERT_EQ(SSL_read(server_->ssl, got, sizeof got), 4);
  // Records the server sent after its handshake (TLS 1.3 tickets) carry no plaintext.
  EXPECT_TRUE(DecryptAll(pending_ + server_->Sent()).empty());
  SSL_write(server_->ssl, "a record of some length", 23);
  const std::string record = server_->Sent();
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, record.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string part = record.substr(0, cut);
    const Decrypted r = Decrypt(part);
    EXPECT_EQ(r.status, SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(part, record.substr(0, cut));  // nothing used or changed
    if (cut >= 5) {
      EXPECT_EQ(r.missing, record.size() - cut);
    }
  }
  std::string whole = record;
  const Decrypted r = Decrypt(whole);
  EXPECT_EQ(r.status, SEC_E_OK);
  EXPECT_EQ(r.plain, "a record of some length");
  EXPECT_EQ(r.extra, 0u);
}

TEST_F(SspiTest, CertificatesAreCheckedAgainstTheTargetAndTheTrustedAuthorities) {
  Acquire(/*trustTestCa=*/true);
  EXPECT_EQ(Handshake("192.0.2.1"), SEC_E_WRONG_PRINCIPAL);
  DeleteSecurityContext(&context_);
  haveContext_ = false;
  FreeCredentialsHandle(&credential_);
  haveCredential_ = false;
  server_ = std::make_unique<Server>();  // a fresh server for the second handshake
  Acquire(/*trustTestCa=*/false);
  EXPECT_EQ(Handshake("127.0.0.1"), SEC_E_UNTRUSTED_ROOT);
}

// A handshake without a target name would accept the certificate of any site the trusted
// authorities vouch for: it is refused before a byte is sent.
TEST_F(SspiTest, AHandshakeWithoutATargetNameIsRefused) {
  Acquire(/*trustTestCa=*/true);
  for (const char* target : {"", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(target ? "an empty name" : "no name");
    EXPECT_EQ(Handshake(target), SEC_E_INVALID_PARAMETER);
    EXPECT_FALSE(haveContext_);
  }
}

TEST_F(SspiTest, UnknownHandlesAndBadArgumentsAreRefused) {
  CtxtHandle bogus{0x1234, 0};
  SecBufferDesc empty{SECBUFFER_VERSION, 0, nullptr};
  EXPECT_EQ(EncryptMessage(&bogus, 0, &empty, 0), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(DecryptMessage(&bogus, &empty, 0, nullptr), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(DeleteSecurityContext(&bogus), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(FreeCredentialsHandle(&bogus), SEC_E_INVALID_HANDLE);
  CredHandle c{};
  EXPECT_EQ(AcquireCredentialsHandleA(nullptr, "Kerberos", SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr, &c,
                                      nullptr),
            SEC_E_SECPKG_NOT_FOUND);
  Acquire(true);
  ASSERT_EQ(Handshake("127.0.0.1"), SEC_E_OK);
  std::string notTls = "GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(Decrypt(notTls).status, SEC_E_ILLEGAL_MESSAGE);
}

}  // namespace
