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

TEST(ViewEndToEnd, NewProcessCapturesAScriptsCurlRequestsIntoTheGrid) {
#ifdef OMBRIX_SANITIZED
  GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
  if (!OnPath("curl") || !OnPath("openssl")) GTEST_SKIP() << "curl and openssl are needed";
  wi::SetIsIEAddon(false);
  vxtest::TempDir dir;
  Servers servers(dir.Path());
  ASSERT_NE(servers.Http(), 0) << "the test servers did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(servers.Http()) + "/hello.txt";
  // No update check reaches the network.
  auto previousUpdate = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
      cv::TAutoUpdateDataModule::Parts{nullptr, nullptr, dir.File("lock"), "https://u/", "3.0.0.0"}));

  cv::THttpViewManager views;
  satest::TestProgramParts parts;
  {
    // The program's graph as main() builds it; the real injector (a started program needs none).
    auto options = satest::TestProgramOptions(dir.Path(), TAPLIN_LIBRARY, parts);
    options.Capture.Injector = nullptr;
    sqt::TStdProgram program(views, std::move(options));
    sqt::TStdOmbrixForm& form = program.Form();
    form.show();
    cvqt::THttpViewFrame& frame = form.GetView();
    auto& controls = frame.CaptureControls();

    // The script the user picks: curl twice against the server, then a pause so the watch sees it run.
    const std::string script = dir.File("fetch,reports.sh");
    std::ofstream(script) << "#!/bin/sh\ncurl -s -o /dev/null '" << url << "'\ncurl -s -o /dev/null '" << url
                          << "?again=1'\nsleep 1\n";
    ::chmod(script.c_str(), 0700);
    controls.chooseProgram = [&](QWidget*) { return QString::fromStdString(script); };
    QAction* newProcess = satest::MenuItem(form.MainMenu1(), {"&Action", "Start", "New Process..."});
    ASSERT_TRUE(newProcess);
    ASSERT_TRUE(newProcess->isEnabled());
    newProcess->trigger();
    EXPECT_TRUE(parts.Notifier->messages.empty()) << parts.Notifier->messages[0].Text;
    EXPECT_TRUE(views.IsCapturing());
    EXPECT_FALSE(controls.Core().CaptureIsSession());
    EXPECT_EQ(controls.Core().ProcessListEntries().front(), script) << "a comma in the path stays one entry";

    // Until both requests are in the grid (the flush timer moves them) and the script ended.
    auto urlsInGrid = [&] {
      std::vector<std::string> urls;
      auto& engine = frame.Core().Engine();
      for (int32_t r = 0; r < engine.RecordCount(); ++r)
        if (auto request = engine.RequestAt(r)) urls.push_back(request->GetURL());
      return urls;
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && (urlsInGrid().size() < 2 || views.IsCapturing()))
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto urls = urlsInGrid();
    EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end());
    EXPECT_NE(std::find(urls.begin(), urls.end(), url + "?again=1"), urls.end());
    EXPECT_GE(frame.Model().rowCount(), 1) << "shown in the grid";
    EXPECT_FALSE(views.IsCapturing()) << "the script ended: the watch stopped capture";
    EXPECT_EQ(controls.Core().CaptureTarget(), wi::CURRENT_SESSION) << "and fell back to the session";
  }
  views.Shutdown();
  wi::SetOmbrixType(nullptr);
  cv::SetAutoUpdateDataModule(std::move(previousUpdate));
}

}  // namespace
