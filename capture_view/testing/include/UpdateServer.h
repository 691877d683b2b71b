// A fake update server for tests of the update check where the user meets it: the local HTTPS test
// server (https_server.h; link capture_hook_test_support) serving one information file that names a
// newer version, counting what it is asked, and update modules that ask it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cv/AutoUpdate.h"
#include "https_server.h"
#include "vxtest/TempDir.h"

namespace cv::test {

// Always draws 2: the one start in three that switches the automatic update check on.
class CheckingRandom final : public IRandom {
 public:
  int Below(int) override { return 2; }
};

class UpdateServer {
 public:
  UpdateServer() : server_(Prepared(dir_), /*serveFiles=*/true) {}
  bool Running() const { return server_.Running(); }
  // The requests the server answered so far.
  size_t Requests() const { return server_.Exchanges().size(); }
  // A module that fetches the server's information file (trusting its certificate) and always
  // switches the automatic check on; lockPath is its upgrade lock.
  std::unique_ptr<TAutoUpdateDataModule> Module(const std::string& lockPath) const {
    return std::make_unique<TAutoUpdateDataModule>(TAutoUpdateDataModule::Parts{
        NewCurlUpdateFetcher({server_.CertificatePath()}), std::make_unique<CheckingRandom>(), lockPath,
        "https://127.0.0.1:" + std::to_string(server_.HttpsPort()) + "/files/info.json", "3.0.0.0"});
  }

 private:
  static std::string Prepared(const vxtest::TempDir& dir) {
    std::filesystem::create_directory(dir.File("files"));
    std::ofstream(dir.File("files/info.json")) << R"({"version":"99.0","page":"https://kestrova.example/ombrix"})";
    return dir.Path();
  }

  vxtest::TempDir dir_;
  taplin::test::HttpsTestServer server_;
};

}  // namespace cv::test
