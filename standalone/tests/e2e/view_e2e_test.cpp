// "New Process..." in the program as main() builds it: the user opens "&Action" > "Start" > "New
// Process..." in the main window and picks a script; the program starts it under capture, the script
// runs curl against the local test server, and the requests show in the grid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <fstream>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "satest/E2eServers.h"
#include "satest/TestProgram.h"
#include "sqt/StdOmbrixForm.h"
#include "vxtest/TempDir.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace {

using satest::OnPath;
using satest::Servers;

// The program as main() builds it, with its main window shown (offscreen), and the local test servers.
class ViewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef OMBRIX_SANITIZED
    GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
    if (!OnPath("curl") || !OnPath("openssl")) GTEST_SKIP() << "curl and openssl are needed";
    wi::SetIsIEAddon(false);
    servers_ = std::make_unique<Servers>(dir_.Path());
    ASSERT_NE(servers_->Http(), 0) << "the test servers did not start";
    // No update check reaches the network.
    previousUpdate_ = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
        cv::TAutoUpdateDataModule::Parts{nullptr, nullptr, dir_.File("lock"), "https://u/", "3.0.0.0"}));
    // The program's graph as main() builds it; the real injector (a started program needs none).
    auto options = satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_);
    options.Capture.Injector = nullptr;
    program_ = std::make_unique<sqt::TStdProgram>(views_, std::move(options));
    program_->Form().show();
  }
  void TearDown() override {
    if (!program_) return;
    program_.reset();
    views_.Shutdown();
    wi::SetOmbrixType(nullptr);
    cv::SetAutoUpdateDataModule(std::move(previousUpdate_));
  }

  cvqt::THttpViewFrame& Frame() { return program_->Form().GetView(); }
  cvqt::THttpCaptureControls& Controls() { return Frame().CaptureControls(); }

  // The user opens "&Action" > "Start" > "New Process..." and picks the program.
  void StartFromTheMenu(const std::string& program) {
    Controls().chooseProgram = [program](QWidget*) { return QString::fromStdString(program); };
    QAction* newProcess = satest::MenuItem(program_->Form().MainMenu1(), {"&Action", "Start", "New Process..."});
    ASSERT_TRUE(newProcess);
    ASSERT_TRUE(newProcess->isEnabled());
    newProcess->trigger();
  }

  // Runs the event loop until done() or 20 s passed.
  template <typename Done>
  void RunUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && !done()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  vxtest::TempDir dir_;
  std::unique_ptr<Servers> servers_;
  std::unique_ptr<cv::TAutoUpdateDataModule> previousUpdate_;
  cv::THttpViewManager views_;
  satest::TestProgramParts parts_;
  std::unique_ptr<sqt::TStdProgram> program_;
};

TEST_F(ViewEndToEnd, NewProcessCapturesAScriptsCurlRequestsIntoTheGrid) {
  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/hello.txt";
  // The script the user picks: curl twice against the server, then a pause so the watch sees it run.
  const std::string script = dir_.File("fetch,reports.sh");
  std::ofstream(script) << "#!/bin/sh\ncurl -s -o /dev/null '" << url << "'\ncurl -s -o /dev/null '" << url
                        << "?again=1'\nsleep 1\n";
  ::chmod(script.c_str(), 0700);
  StartFromTheMenu(script);
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;
  EXPECT_TRUE(views_.IsCapturing());
  EXPECT_FALSE(Controls().Core().CaptureIsSession());
  EXPECT_EQ(Controls().Core().ProcessListEntries().front(), script) << "a comma in the path stays one entry";

  // Until both requests are in the grid (the flush timer moves them) and the script ended.
  auto urlsInGrid = [&] {
    std::vector<std::string> urls;
    auto& engine = Frame().Core().Engine();
    for (int32_t r = 0; r < engine.RecordCount(); ++r)
      if (auto request = engine.RequestAt(r)) urls.push_back(request->GetURL());
    return urls;
  };
  RunUntil([&] { return urlsInGrid().size() >= 2 && !views_.IsCapturing(); });
  const auto urls = urlsInGrid();
  EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), url + "?again=1"), urls.end());
  EXPECT_GE(Frame().Model().rowCount(), 1) << "shown in the grid";
  EXPECT_FALSE(views_.IsCapturing()) << "the script ended: the watch stopped capture";
  EXPECT_EQ(Controls().Core().CaptureTarget(), wi::CURRENT_SESSION) << "and fell back to the session";
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << "it ran: " << parts_.Notifier->messages[0].Text;
}

// A program the system cannot load starts (exec succeeds) and ends at once with status 127, before
// any code of its own or of the capture library runs: once the watch sees it end, the user is told,
// so it is not taken for a program that ran and sent nothing.
TEST_F(ViewEndToEnd, NewProcessTellsOfAProgramTheSystemCouldNotLoad) {
  StartFromTheMenu(UNLOADABLE_PROGRAM);
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << "it started: " << parts_.Notifier->messages[0].Text;
  RunUntil([&] { return !views_.IsCapturing(); });
  EXPECT_EQ(Controls().Core().CaptureTarget(), wi::CURRENT_SESSION) << "the watch saw it end";
  ASSERT_EQ(parts_.Notifier->messages.size(), 1u);
  EXPECT_EQ(parts_.Notifier->messages[0].Text, UNLOADABLE_PROGRAM
            " ended with status 127, the status of a program the system could not load (is a "
            "shared library it or the capture library needs missing?)");
  EXPECT_EQ(parts_.Notifier->messages[0].Icon, sa::MessageIcon::Error);
}

}  // namespace
