// TLS and NSPR capture end to end: real clients (curl and Python over OpenSSL, a GnuTLS client, an
// NSS client) run with the library preloaded against the local test server, and every request
// arrives at a capture queue once, as plaintext equal to what the server received and sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/capture_queue.h"
#include "support/https_server.h"

namespace {

using taplin::test::CaptureQueue;
using taplin::test::HttpsTestServer;
using taplin::test::RequestsThatSent;

class HttpsPreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TAPLIN_SANITIZED
    GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
    char pattern[] = "/tmp/taplin-https-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    server_ = std::make_unique<HttpsTestServer>(dir_);
    ASSERT_TRUE(server_->Running()) << "the test server did not start";
  }
  void TearDown() override {
    server_.reset();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Runs a client under the library, capturing into queue; answers its output.
  std::string RunCaptured(const std::vector<std::string>& argv) {
    const ProgramRun run = RunProgram(argv, {{"LD_PRELOAD", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir_}});
    EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.output;
    return run.output;
  }
  std::string Port() const { return std::to_string(server_->HttpsPort()); }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + Port() + path; }

  std::string dir_;
  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(HttpsPreloadTest, EveryClientsPlaintextArrivesOnceAsTheServerSawIt) {
  struct Client {
    std::vector<std::string> argv;
    std::string body;     // what it prints
    std::string process;  // the start of its process name
  };
  const std::string clients = TAPLIN_HTTPS_CLIENTS;
  const std::vector<Client> table = {
      {{"curl", "-q", "-sS", "--http1.1", "-k", Url("/curl.txt")}, "hello from /curl.txt\n", "curl["},
      {{"curl", "-q", "-sS", "--http1.1", "-k", "-d", "a=b", Url("/echo")}, "a=b", "curl["},
      {{TAPLIN_PYTHON, clients, "urllib", Port(), "/urllib.txt"}, "hello from /urllib.txt\n", "python3"},
      {{TAPLIN_PYTHON, clients, "asyncio", Port(), "/asyncio.txt"}, "hello from /asyncio.txt\n", "python3"},
      {{TAPLIN_GNUTLS_CLIENT, Port(), "/gnutls.txt"}, "hello from /gnutls.txt\n", "taplin_gnutls_client["},
      {{TAPLIN_NSS_CLIENT, Port(), "/nss.txt"}, "hello from /nss.txt\n", "taplin_nss_client["},
  };
  CaptureQueue queue(dir_);
  ASSERT_FALSE(queue.Error()) << queue.Error().message();
  for (const Client& c : table) EXPECT_EQ(RunCaptured(c.argv), c.body) << c.argv[0];
  const auto requests = queue.Finish();
  const auto exchanges = server_->Exchanges();
  ASSERT_EQ(exchanges.size(), table.size());

  // Each exchange the server saw is exactly one captured request: same request bytes, same
  // response bytes, all of it TLS plaintext with a wire size above the plaintext's.
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const auto& e = exchanges[i];
    const auto found = RequestsThatSent(requests, e.request);
    for (const auto& r : found) {
      SCOPED_TRACE(r.process + " " + e.request.substr(0, e.request.find('\r')));
      EXPECT_EQ(r.got, e.response);
      EXPECT_TRUE(r.secure);
      EXPECT_GT(r.sentSize, r.sent.size()) << "the wire size counts the TLS records";
      EXPECT_GT(r.gotSize, 0u);
    }
    EXPECT_EQ(found.size(), 1u) << e.request;
  }
  // Nothing else was captured: no handshake bytes, no ciphertext as plain traffic.
  EXPECT_EQ(requests.size(), exchanges.size());
  for (const auto& [guid, r] : requests) {
    bool known = false;
    for (const Client& c : table) known = known || r.process.rfind(c.process, 0) == 0;
    EXPECT_TRUE(known) << r.process;
  }
}

// A client library loaded with RTLD_DEEPBIND finds the C library's and its TLS library's functions
// in its own dependencies before the preloaded wrappers: its requests, plain and TLS, are captured
// all the same, once each, as the server saw them.
TEST_F(HttpsPreloadTest, DeepBoundClientLibraryIsCaptured) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + "/deep-plain.txt";
  CaptureQueue queue(dir_);
  ASSERT_FALSE(queue.Error()) << queue.Error().message();
  EXPECT_EQ(RunCaptured({TAPLIN_DEEPBIND_CLIENT, plain, Url("/deep-tls.txt")}),
            "hello from /deep-plain.txt\nhello from /deep-tls.txt\n");
  const auto requests = queue.Finish();
  const auto exchanges = server_->Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  for (const auto& e : exchanges) {
    const auto found = RequestsThatSent(requests, e.request);
    for (const auto& r : found) {
      EXPECT_EQ(r.got, e.response);
      EXPECT_EQ(r.secure, e.tls);
    }
    EXPECT_EQ(found.size(), 1u) << e.request;
  }
  EXPECT_EQ(requests.size(), exchanges.size());  // no handshake bytes or ciphertext as plain traffic
}

// Hosts that send the TLS library's output themselves, several requests on one connection (Python's
// asyncio; a client that writes its first request from inside the read that ends the handshake):
// every request is captured once, with its own response and the encrypted size of its bytes.
TEST_F(HttpsPreloadTest, MemoryTransportRequestsCarryTheirWireSize) {
  const std::vector<std::vector<std::string>> clients = {
      {TAPLIN_PYTHON, TAPLIN_HTTPS_CLIENTS, "asyncio3", Port(), "/kept.txt"},
      {TAPLIN_OPENSSL_MEMORY_CLIENT, Port(), "/nested.txt", "3"},
  };
  for (const auto& argv : clients) {
    SCOPED_TRACE(argv[0]);
    CaptureQueue queue(dir_);
    ASSERT_FALSE(queue.Error()) << queue.Error().message();
    const std::string path = argv[argv[0] == TAPLIN_PYTHON ? 4 : 2];
    EXPECT_EQ(RunCaptured(argv), "hello from " + path + "?0\nhello from " + path + "?1\nhello from " + path + "?2\n");
    const auto requests = queue.Finish();
    std::vector<std::string> seen;
    for (const auto& [guid, r] : requests) {
      if (r.sent.find(path) == std::string::npos) continue;
      seen.push_back(r.sent.substr(0, r.sent.find('\r')));
      SCOPED_TRACE(seen.back());
      EXPECT_TRUE(r.secure);
      EXPECT_GT(r.sentSize, r.sent.size()) << "the wire size counts the TLS records";
      EXPECT_EQ(r.got.substr(r.got.find("\r\n\r\n") + 4),
                "hello from " + r.sent.substr(4, r.sent.find(' ', 4) - 4) + "\n");
      EXPECT_GT(r.gotSize, r.got.size());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"GET " + path + "?0 HTTP/1.1", "GET " + path + "?1 HTTP/1.1",
                                              "GET " + path + "?2 HTTP/1.1"}));
  }
}

// Loaded into a running process (patching mode), the library reaches the TLS calls as well.
TEST_F(HttpsPreloadTest, APatchedProcessIsCapturedToo) {
  CaptureQueue queue(dir_);
  ASSERT_FALSE(queue.Error()) << queue.Error().message();
  const ProgramRun run = RunProgram({TAPLIN_GNUTLS_CLIENT, Port(), "/patched.txt"},
                                    {{"TAPLIN_TEST_DLOPEN", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir_}});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "hello from /patched.txt\n");
  const auto requests = queue.Finish();
  const auto exchanges = server_->Exchanges();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(exchanges.size(), 1u);
  const auto& r = requests.begin()->second;
  EXPECT_EQ(r.sent, exchanges[0].request);
  EXPECT_EQ(r.got, exchanges[0].response);
  EXPECT_TRUE(r.secure);
}

// The library never changes what the clients see: the same output with it and without.
TEST_F(HttpsPreloadTest, ClientsPrintTheSameWithAndWithoutTheLibrary) {
  const std::vector<std::vector<std::string>> programs = {
      {"curl", "-q", "-sS", "--http1.1", "-k", "-i", Url("/same.txt")},
      {TAPLIN_GNUTLS_CLIENT, Port(), "/same.txt"},
      {TAPLIN_NSS_CLIENT, Port(), "/echo", "same body"},
  };
  for (const auto& argv : programs) {
    const ProgramRun plain = RunProgram(argv, {});
    ASSERT_EQ(plain.status, 0) << argv[0] << ": " << plain.output;
    const ProgramRun hooked = RunProgram(argv, {{"LD_PRELOAD", TAPLIN_LIBRARY}});
    EXPECT_EQ(hooked.status, 0) << argv[0];
    // curl -i prints a Date-free header block: the whole output compares.
    EXPECT_EQ(hooked.output, plain.output) << argv[0];
  }
}

// Every TLS and NSPR wrapper returns what the real function returned and leaves its errno, on
// success and on failure (a scripted stand-in library plays the real one).
TEST_F(HttpsPreloadTest, WrappersKeepResultsAndErrno) {
  CaptureQueue queue(dir_);
  const ProgramRun plain = RunProgram({TAPLIN_TLS_ERRNO_CLIENT}, {});
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find("SSL_write -> 31 errno=2"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("PR_Read -> -1 errno=11"), std::string::npos) << plain.output;
  const ProgramRun hooked =
      RunProgram({TAPLIN_TLS_ERRNO_CLIENT}, {{"LD_PRELOAD", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir_}});
  EXPECT_EQ(hooked.status, 0);
  EXPECT_EQ(hooked.output, plain.output);
  // And the library was there: the scripted request was captured as TLS plaintext.
  const auto requests = queue.Finish();
  ASSERT_FALSE(requests.empty());
  for (const auto& [guid, r] : requests) {
    EXPECT_EQ(r.sent.rfind("GET /fake HTTP/1.1\r\n", 0), 0u) << r.sent;
    EXPECT_TRUE(r.secure);
    // A call answering more than it was handed is captured only up to what it was handed.
    EXPECT_EQ(r.sent.find("PAST-THE-BUFFER"), std::string::npos) << r.sent;
    EXPECT_EQ(r.got.find("PAST-THE-BUFFER"), std::string::npos) << r.got;
  }
}

}  // namespace
