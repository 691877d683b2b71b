// "New Process..." through the capture view: the user picks a script, the view starts it under
// capture, the script runs curl against the local test server, and the requests show in the grid.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <fstream>

#include "satest/E2eServers.h"
#include "cv/GridColumns.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "sa/StdOmbrixType.h"
#include "sa/ViewProgramStarter.h"
#include "satest/FakeCapture.h"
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

  // The program's pieces: the views, the controller on a private queue folder, the launcher.
  cv::THttpViewManager views;
  views.SetDispatcher(cvqt::NewQtGuiDispatcher());
  auto notifier = std::make_shared<satest::RecordingNotifier>();
  sa::StdOmbrixTypeConfig config;
  config.Views = &views;
  config.HookLibrary = TAPLIN_LIBRARY;
  config.Notifier = notifier;
  config.Service = std::make_shared<satest::FakeServiceClient>();
  config.Queue.Dir = dir.File("ombrix");
  auto controller = vx::MakeRef<sa::TwiStdOmbrixType>(config);
  wi::SetOmbrixType(controller);
  views.SetCaptureController(controller);
  sa::LaunchOptions launch;
  launch.LibraryPath = TAPLIN_LIBRARY;
  launch.Environment = {{"XDG_RUNTIME_DIR", dir.Path()}, {"http_proxy", ""}, {"https_proxy", ""}, {"ALL_PROXY", ""}};
  // The test container runs as root; the program refuses that for real users' choices.
  sa::TViewProgramStarter starter(*controller, launch, /*refuseAsRoot=*/false);

  {
    cvqt::THttpViewFrame frame({controller->GetRequestMgr(), cv::Edition::StandAlone}, nullptr, &views);
    views.RegisterView(&frame.Core());
    frame.resize(900, 400);
    frame.show();
    auto& controls = frame.CaptureControls();
    controls.Core().SetProgramStarter(&starter);

    // The script the user picks: curl twice against the server, then a pause so the watch sees it run.
    const std::string script = dir.File("fetch,reports.sh");
    std::ofstream(script) << "#!/bin/sh\ncurl -s -o /dev/null '" << url << "'\ncurl -s -o /dev/null '" << url
                          << "?again=1'\nsleep 1\n";
    ::chmod(script.c_str(), 0700);
    controls.chooseProgram = [&](QWidget*) { return QString::fromStdString(script); };
    controls.NewProcessItem()->trigger();
    EXPECT_TRUE(notifier->messages.empty()) << notifier->messages[0].Text;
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
    views.UnregisterView(&frame.Core());
  }
  views.Shutdown();
  wi::SetOmbrixType(nullptr);
}

}  // namespace
