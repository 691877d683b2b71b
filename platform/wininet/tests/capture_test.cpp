// Under the socket-capture library, a fetch through the HTTP client layer (plain and TLS) arrives at
// the capture queue exactly once, as the bytes the server saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_program.h"
#include "vx/GenUtil.h"
#include "wi/Model.h"
#include "capture_queue.h"
#include "https_server.h"

namespace {

using taplin::test::CaptureQueue;
using taplin::test::HttpsTestServer;
using taplin::test::RequestsThatSent;

TEST(WinInetCaptureTest, PlainAndTlsFetchesAreCapturedOnce) {
#ifdef TAPLIN_SANITIZED
  GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
  char pattern[] = "/tmp/ombrix-wininet-capture-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    HttpsTestServer server(dir);
    ASSERT_TRUE(server.Running());
    CaptureQueue queue(dir);
    ASSERT_FALSE(queue.Error()) << queue.Error().message();
    const std::vector<std::vector<std::string>> runs = {
        {OMBRIX_WININET_FETCH, std::to_string(server.HttpPort()), "/plain-capture.txt"},
        {OMBRIX_WININET_FETCH, std::to_string(server.HttpsPort()), "/tls-capture.txt", server.CertificatePath()},
    };
    for (const auto& argv : runs) {
      const ProgramRun run = RunProgram(
          argv, {{"LD_PRELOAD", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir}, {"OMBRIX_WININET_CACHE_DIR", dir + "/cache"}});
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output, "hello from " + argv[2] + "\n");
    }
    const auto requests = queue.Finish();
    const auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    for (const auto& e : exchanges) {
      const auto found = RequestsThatSent(requests, e.request);
      for (const auto& r : found) {
        EXPECT_EQ(r.got, e.response);
        EXPECT_EQ(r.secure, e.tls);
      }
      EXPECT_EQ(found.size(), 1u) << e.request;
    }
    EXPECT_EQ(requests.size(), exchanges.size());  // no handshake bytes or ciphertext as traffic
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  vx::InitFoundation();
  wi::InitModel();  // the queue reads notifications as model objects
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
