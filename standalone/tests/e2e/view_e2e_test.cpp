// The program as main() builds it, capturing through the real capture library:
// - "New Process..." : the user opens "&Action" > "Start" > "New Process..." in the main window and
//   picks a script; the program starts it under capture, the script runs curl against the local test
//   server, and the requests show in the grid;
// - "Select a Running Process..." : the user picks a program that waits in a read of its standard
//   input; it gets the library at once, and the request it makes once woken shows in the grid;
// - the request builder and the grid's reissue: what the program itself sends is captured with the
//   default target, and the builder's link finds it in the grid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "Snapshot.h"
#include "cv/AutoUpdate.h"
#include "cv/ProcessList.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "plat/Inject.h"
#include "sa/StdOmbrixType.h"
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
    Prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    // The real injector (a started program needs none).
    auto options = satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_);
    options.Capture.Injector = nullptr;
    Build(std::move(options));
  }
  void Prepare() {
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
  }
  // The program's graph as main() builds it.
  void Build(sqt::StdProgramOptions options) {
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

  // The user closes the window with "&File" > "Exit"; the program ends as main() makes it end, and
  // the next one starts at once.
  void ExitAndStartAgain() {
    QAction* exit = satest::MenuItem(program_->Form().MainMenu1(), {"&File", "E&xit"});
    ASSERT_TRUE(exit);
    exit->trigger();
    program_.reset();
    auto options = satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_);
    options.Capture.Injector = nullptr;
    Build(std::move(options));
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

// The user closes the window with "&File" > "Exit" and starts the program again at once, then picks
// a program with "New Process...": its six requests show in the new window's grid, window after
// window.
TEST_F(ViewEndToEnd, NewProcessInAWindowStartedRightAfterAnotherWasClosedShowsItsRequests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/hello.txt";
  const std::string script = dir_.File("six.sh");
  std::ofstream(script) << "#!/bin/sh\nfor i in 1 2 3 4 5 6; do curl -s -o /dev/null '" << url
                        << "?n='$i; done\nsleep 0.3\n";
  ::chmod(script.c_str(), 0700);
  auto rows = [&] { return Frame().Core().Engine().RecordCount(); };
  for (int window = 0; window < 3; ++window) {
    SCOPED_TRACE(window);
    StartFromTheMenu(script);
    EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;
    RunUntil([&] { return rows() >= 6 && !views_.IsCapturing(); });
    EXPECT_EQ(rows(), 6) << "the window's first New Process";
    cvqt::test::Snapshot(program_->Form(), QString("std_new_process_after_exit_%1").arg(window));
    ASSERT_NO_FATAL_FAILURE(ExitAndStartAgain());
  }
}

// Holds the window's GUI thread at any event it takes between the start of a program under capture
// and the start of that capture, until the capture's store holds all of the program's requests,
// answered: as on a busy machine, where a quick program is done before the window's capture starts.
class ProgramDoneFirst : public QObject {
 public:
  ProgramDoneFirst(std::function<bool()> between, std::function<bool()> done)
      : between_(std::move(between)), done_(std::move(done)) {}
  bool eventFilter(QObject*, QEvent*) override {
    if (between_()) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done_() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::function<bool()> between_, done_;
};

// The user closes the window with "&File" > "Exit", starts the program again at once and picks a
// quick program with "New Process...", which is done with its six requests before the window's capture
// is: its requests show all the same.
TEST_F(ViewEndToEnd, NewProcessInAWindowStartedRightAfterAnotherWasClosedShowsAQuickProgramsRequests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/hello.txt";
  const std::string script = dir_.File("quick.sh");
  std::ofstream(script) << "#!/bin/sh\nfor i in 1 2 3 4 5 6; do curl -s -o /dev/null '" << url
                        << "?n='$i; done\nsleep 0.3\n";
  ::chmod(script.c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(ExitAndStartAgain());

  auto answered = [&] {
    int n = 0;
    const auto values = views_.RequestStore()->GetMap()->GetValueList();
    for (int32_t i = 0; i < values->GetCount(); ++i)
      if (auto r = vx::Query<wi::IwiRequest>(values->GetIntf(i)); r && r->IsFinished()) ++n;
    return n;
  };
  ProgramDoneFirst programDoneFirst([&] { return program_->Controller().QueueOpen() && !views_.IsCapturing(); },
                                    [&] { return answered() >= 6; });
  qApp->installEventFilter(&programDoneFirst);
  StartFromTheMenu(script);
  qApp->removeEventFilter(&programDoneFirst);
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;
  auto rows = [&] { return Frame().Core().Engine().RecordCount(); };
  RunUntil([&] { return rows() >= 6 && !views_.IsCapturing(); });
  EXPECT_EQ(answered(), 6) << "the program's requests reached the capture";
  EXPECT_EQ(rows(), 6) << "and show in the grid";
}

// Whether the process's main thread waits in read (system call 0), as /proc shows it.
bool WaitsInRead(pid_t pid) {
  long call = -1;
  return std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> call && call == 0;
}

// The user picks, with "&Action" > "Start" > "Select a Running Process...", a program that waits in
// a read of its standard input (a pipe): choosing it starts capture, which finds the program where it
// waits (not after the injection's time-out), and the request it makes once woken shows in the grid.
TEST_F(ViewEndToEnd, SelectARunningProcessWaitingInAReadCapturesItsNextRequest) {
  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/hello.txt?woken";
  const std::string pidFile = dir_.File("client.pid");
  // The program's queue is in the test's folder: the client's runtime folder, where its library looks.
  const std::string command = "XDG_RUNTIME_DIR='" + dir_.Path() +
                              "' exec " OMBRIX_TEST_PYTHON
                              " -c \"import os, sys, urllib.request\n"
                              "open('" +
                              pidFile +
                              "', 'w').write(str(os.getpid()))\n"
                              "sys.stdin.buffer.read(1)\n"
                              "urllib.request.urlopen('" +
                              url + "').read()\"";
  FILE* client = ::popen(command.c_str(), "w");
  ASSERT_TRUE(client);
  pid_t pid = 0;
  RunUntil([&] { return std::ifstream(pidFile) >> pid && WaitsInRead(pid); });
  ASSERT_TRUE(pid > 0 && WaitsInRead(pid)) << "the client does not wait in its read";

  Controls().pickProcess = [pid](QWidget*) {
    cv::ProcessEntry entry;
    entry.imageName = "python3";
    entry.pid = pid;
    return entry;
  };
  QAction* select = satest::MenuItem(program_->Form().MainMenu1(), {"&Action", "Start", "Select a Running Process..."});
  ASSERT_TRUE(select);
  const auto start = std::chrono::steady_clock::now();
  select->trigger();
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "Start over a client waiting in read took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;
  EXPECT_TRUE(views_.IsCapturing());
  EXPECT_LT(took, sa::kHookInjectTimeout * 7 / 10) << "found where it waits, not after the time-out";
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(maps), {}).find("libTaplinV3.so"), std::string::npos);

  // Woken, it sends its request, which the grid shows.
  ASSERT_EQ(std::fputc('x', client), 'x');
  std::fflush(client);
  auto inGrid = [&] {
    auto& engine = Frame().Core().Engine();
    for (int32_t r = 0; r < engine.RecordCount(); ++r)
      if (auto request = engine.RequestAt(r); request && request->GetURL() == url) return true;
    return false;
  };
  const auto woken = std::chrono::steady_clock::now();
  RunUntil(inGrid);
  EXPECT_TRUE(inGrid());
  std::cout << "its request showed in the grid "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - woken).count()
            << " ms after it was woken\n";
  EXPECT_EQ(::pclose(client), 0) << "the client's read got its byte and its request its answer";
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

// The milliseconds of the monotonic clock, which the script below reads too (CLOCK_MONOTONIC).
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The user stops capture with "Stop" and starts it again with "Start" while the program started with
// "New Process..." keeps sending, a request every 12 ms: each request it sent once Start returned is
// in the grid, and none it sent while capture was stopped.
TEST_F(ViewEndToEnd, StopAndStartAgainMissNothingSentAfterStart) {
  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/hello.txt";
  const std::string sent = dir_.File("sent.txt"), script = dir_.File("every12ms.py");
  // Each request's number and the clock when it was sent, in the file once its answer came.
  std::ofstream(script) << "#!" << OMBRIX_TEST_PYTHON << "\nimport time, urllib.request\n"
                        << "log = open('" << sent << "', 'w', buffering=1)\n"
                        << "end = time.monotonic() + 7\nn = 0\n"
                        << "while time.monotonic() < end:\n"
                        << "    t = int(time.monotonic() * 1000)\n"
                        << "    urllib.request.urlopen('" << url << "?n=%d' % n).read()\n"
                        << "    log.write('%d %d\\n' % (n, t))\n"
                        << "    n += 1\n"
                        << "    time.sleep(0.012)\n";
  ::chmod(script.c_str(), 0700);
  StartFromTheMenu(script);
  ASSERT_TRUE(views_.IsCapturing());
  auto runFor = [&](int ms) {
    const int64_t end = MonotonicMs() + ms;
    RunUntil([&] { return MonotonicMs() >= end; });
  };
  runFor(1200);
  struct Cycle {
    int64_t stopping, stopped, started;  // Stop pressed, Stop returned, Start returned
  };
  std::vector<Cycle> cycles;
  for (int i = 0; i < 4; ++i) {
    Cycle c{};
    c.stopping = MonotonicMs();
    Controls().StopAction().trigger();
    ASSERT_FALSE(views_.IsCapturing());
    c.stopped = MonotonicMs();
    runFor(300);
    ASSERT_TRUE(Controls().StartAction().isEnabled());
    Controls().StartAction().trigger();
    ASSERT_TRUE(views_.IsCapturing()) << "started again";
    c.started = MonotonicMs();
    cycles.push_back(c);
    runFor(900);
  }
  RunUntil([&] { return !views_.IsCapturing(); });  // the script ended: the watch stopped capture
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;

  std::set<std::string> inGrid;
  auto& engine = Frame().Core().Engine();
  for (int32_t r = 0; r < engine.RecordCount(); ++r)
    if (auto request = engine.RequestAt(r)) inGrid.insert(request->GetURL());
  std::ifstream log(sent);
  int requests = 0, afterStart = 0;
  std::string missing, whileStopped;
  for (int64_t n, t; log >> n >> t; ++requests) {
    const std::string its = url + "?n=" + std::to_string(n);
    const bool shown = inGrid.count(its) != 0;
    for (size_t k = 0; k < cycles.size(); ++k) {
      const int64_t nextStop = k + 1 < cycles.size() ? cycles[k + 1].stopping : INT64_MAX;
      // Sent after Start returned, and answered well before the next Stop.
      if (t >= cycles[k].started && t + 100 < nextStop) {
        ++afterStart;
        if (!shown) missing += " " + std::to_string(n);
      }
      // Sent, and answered, while capture was stopped.
      if (t > cycles[k].stopped && t + 50 < cycles[k].started && shown) whileStopped += " " + std::to_string(n);
    }
  }
  EXPECT_GT(afterStart, 100) << "the script sent too little to tell (" << requests << " requests)";
  EXPECT_EQ(missing, "") << "sent after Start and not in the grid";
  EXPECT_EQ(whileStopped, "") << "sent while capture was stopped and in the grid";
}

// The program capturing with its default target, the current session, through the real injector for
// its own process (the library is loaded here) and the real capture path (the library's sender, the
// queue, the intake, the views). The rest of the session is left alone: the injector records those
// calls only, so the test never puts the library into the machine's other processes.
class OwnCaptureEndToEnd : public ViewEndToEnd {
 protected:
  void SetUp() override {
    Prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    auto options = satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_);
    options.Capture.Queue.Dir = RuntimeDir() + "/ombrix";
    parts_.Injector->realOwner = ::getpid();
    parts_.Injector->real = plat::MakeSystemInjector();
    Build(std::move(options));
  }

  // The library in this process finds the program's queue in $XDG_RUNTIME_DIR/ombrix, read once for
  // the life of the process: one folder for every test of the process.
  static const std::string& RuntimeDir() {
    static const vxtest::TempDir dir;
    static const bool set = ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1) == 0;
    (void)set;
    return dir.Path();
  }

  // The requests of the grid sent to url, in the order the grid took them.
  std::vector<vx::Ref<wi::IwiRequest>> RowsOf(const std::string& url) {
    std::vector<vx::Ref<wi::IwiRequest>> rows;
    auto& engine = Frame().Core().Engine();
    for (int32_t r = 0; r < engine.RecordCount(); ++r)
      if (auto request = engine.RequestAt(r); request && request->GetURL() == url) rows.push_back(request);
    return rows;
  }
};

// "&Tools" > "HTTP Request Builder..." starts capture with the default target; the builder sends to
// the local test server, the program's capture records it as this process's request, and "Click
// here to analyze the request..." focuses its row, selects it, shows it in the detail view and hides
// the builder. "&Grid" > "Reissue Selected Requests" sends it again: the grid gets the request as it
// went out, and the link, from the builder shown again, now focuses that newer row.
TEST_F(OwnCaptureEndToEnd, RequestBuilderAndReissueAreCapturedWithTheDefaultTarget) {
  sqt::TStdOmbrixForm& form = program_->Form();
  QAction* item = satest::MenuItem(form.MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(item);
  item->trigger();
  ASSERT_TRUE(views_.IsCapturing());
  EXPECT_EQ(Controls().Core().CaptureTarget(), wi::CURRENT_SESSION) << "the default target";
  EXPECT_TRUE(parts_.Notifier->messages.empty()) << parts_.Notifier->messages[0].Text;
  cvqt::TRequestBuilderForm* builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);

  const std::string url = "http://127.0.0.1:" + std::to_string(servers_->Http()) + "/builder/echo";
  builder->URLEdit->setText(QString::fromStdString(url));
  builder->ExecuteButton->click();
  RunUntil([&] { return !builder->Sending(); });
  ASSERT_TRUE(builder->ResultHintLabel->isVisible()) << builder->MainStatusBar->currentMessage().toStdString();
  RunUntil([&] { return !RowsOf(url).empty(); });
  const auto sent = RowsOf(url);
  ASSERT_EQ(sent.size(), 1u) << "the builder's request is in the grid";
  const std::string own = "[" + std::to_string(::getpid()) + "]";
  EXPECT_NE(sent[0]->GetProcessName().find(own), std::string::npos) << sent[0]->GetProcessName();
  EXPECT_EQ(sent[0]->GetStatusCode(), 200);
  const auto server = servers_->Exchanges();
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(sent[0]->GetSocket_SendStream()->AsString(), server[0].request) << "captured as it went out";

  cvqt::THttpViewFrame& view = Frame();
  const auto locate = [&](const vx::Ref<wi::IwiRequest>& expected) {
    QTest::mouseClick(builder->ResultHintLabel, Qt::LeftButton);
    EXPECT_FALSE(builder->isVisible());
    EXPECT_EQ(view.Core().GetFocusedRequest(), expected);
    const QModelIndex current = view.RequestGrid().selectionModel()->currentIndex();
    EXPECT_TRUE(view.RequestGrid().selectionModel()->isRowSelected(current.row(), current.parent()));
    EXPECT_EQ(view.GetDetailFrame().Request(), expected);
    EXPECT_EQ(form.windowTitle(), QString::fromStdString(url + " - Ombrix V3"));
  };
  locate(sent[0]);
  cvqt::test::Snapshot(form, "std_ombrix_form_located_request");

  emit form.TopMenu("&Grid")->aboutToShow();
  QAction* reissue = satest::MenuItem(form.MainMenu1(), {"&Grid", "Reissue Selected Requests"});
  ASSERT_TRUE(reissue);
  ASSERT_TRUE(reissue->isEnabled());
  reissue->trigger();
  RunUntil([&] { return RowsOf(url).size() >= 2; });
  const auto rows = RowsOf(url);
  ASSERT_EQ(rows.size(), 2u) << "the reissued request is in the grid";
  const vx::Ref<wi::IwiRequest> again = rows[0] == sent[0] ? rows[1] : rows[0];
  EXPECT_NE(again->GetProcessName().find(own), std::string::npos);
  ASSERT_EQ(servers_->Exchanges().size(), 2u);
  EXPECT_EQ(again->GetSocket_SendStream()->AsString(), servers_->Exchanges()[1].request);
  RunUntil([&] { return view.TipStaticText().isVisible(); });
  EXPECT_EQ(view.TipStaticText().text(), "1 request reissued.");

  item->trigger();  // the builder again, its link still there
  ASSERT_TRUE(builder->isVisible());
  locate(again);
}

// The value of the request's Host line (blanks after the colon left out); empty without one.
std::string HostLineOf(const std::string& request) {
  const auto at = request.find("\r\nHost:");
  if (at == std::string::npos) return {};
  const auto value = request.find_first_not_of(' ', at + 7);
  return request.substr(value, request.find("\r\n", value) - value);
}

// The builder sends twice to a URL with a port of its own (never its scheme's default), over HTTP
// and HTTPS. The first send appends the Host line, naming the port; the second goes out with that
// line, so the server is asked for the same host and port, the capture records the URL as typed,
// and the link focuses that second, newer row.
TEST_F(OwnCaptureEndToEnd, RequestBuildersSecondSendToAPortIsCapturedAndLocated) {
#ifndef TAPLIN_TLS_HOOKS
  GTEST_SKIP() << "the hook library has no TLS hooks";
#endif
  // The builder's client trusts the test server's certificate.
  cvqt::InstallRequestBuilder(views_, {.extraCaFile = servers_->CertificatePath()});
  sqt::TStdOmbrixForm& form = program_->Form();
  QAction* item = satest::MenuItem(form.MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(item);
  item->trigger();
  ASSERT_TRUE(views_.IsCapturing());
  cvqt::TRequestBuilderForm* builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);
  cvqt::THttpViewFrame& view = Frame();

  const struct {
    const char* scheme;
    int port;
  } cases[] = {{"http", servers_->Http()}, {"https", servers_->Https()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const std::string host = "127.0.0.1:" + std::to_string(c.port);
    const std::string url = std::string(c.scheme) + "://" + host + "/builder/echo";
    builder->ClearButtonClick();
    builder->URLEdit->setText(QString::fromStdString(url));
    std::vector<vx::Ref<wi::IwiRequest>> rows;
    vx::Ref<wi::IwiRequest> older;  // the first send's row
    for (size_t send = 1; send <= 2; ++send) {
      SCOPED_TRACE(send);
      builder->ExecuteButton->click();
      RunUntil([&] { return !builder->Sending(); });
      ASSERT_TRUE(builder->ResultHintLabel->isVisible()) << builder->MainStatusBar->currentMessage().toStdString();
      EXPECT_EQ(HostLineOf(servers_->Exchanges().back().request), host) << "the host the server was asked for";
      RunUntil([&] { return RowsOf(url).size() >= send; });
      rows = RowsOf(url);
      ASSERT_EQ(rows.size(), send) << "recorded under the URL as typed";
      if (send == 1) older = rows.front();
    }
    cvqt::test::Snapshot(*builder, QString("std_request_builder_second_send_%1").arg(c.scheme));
    // Both sends went out alike: the newer row is the one the grid did not have after the first.
    const auto newer = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r != older; });
    ASSERT_NE(newer, rows.end());
    QTest::mouseClick(builder->ResultHintLabel, Qt::LeftButton);
    EXPECT_FALSE(builder->isVisible());
    EXPECT_EQ(view.Core().GetFocusedRequest(), *newer) << "the link focuses the newer row";
    item->trigger();  // the builder again, for the next scheme
    ASSERT_TRUE(builder->isVisible());
  }
}

// The builder sends to one service, then to others without its window cleared: HTTP to one port,
// HTTPS to another, HTTP to another host name. The Host line the first send appended follows the URL:
// each send asks the server for the host and port of its own URL, in one Host line, and the capture
// (which names a request after its Host line) records it under that URL; no row names a port or
// host the builder did not send to.
TEST_F(OwnCaptureEndToEnd, RequestBuildersHostLineFollowsItsURL) {
#ifndef TAPLIN_TLS_HOOKS
  GTEST_SKIP() << "the hook library has no TLS hooks";
#endif
  cvqt::InstallRequestBuilder(views_, {.extraCaFile = servers_->CertificatePath()});
  QAction* item = satest::MenuItem(program_->Form().MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(item);
  item->trigger();
  ASSERT_TRUE(views_.IsCapturing());
  cvqt::TRequestBuilderForm* builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);

  const std::string http = std::to_string(servers_->Http()), https = std::to_string(servers_->Https());
  const struct {
    std::string url, host;
  } sends[] = {
      {"http://127.0.0.1:" + http + "/builder/echo?h1", "127.0.0.1:" + http},
      {"https://127.0.0.1:" + https + "/builder/echo?h2", "127.0.0.1:" + https},
      {"http://localhost:" + http + "/builder/echo?h3", "localhost:" + http},
  };
  std::set<std::string> sent;
  for (const auto& s : sends) {
    SCOPED_TRACE(s.url);
    builder->URLEdit->setText(QString::fromStdString(s.url));
    builder->ExecuteButton->click();
    RunUntil([&] { return !builder->Sending(); });
    ASSERT_TRUE(builder->ResultHintLabel->isVisible()) << builder->MainStatusBar->currentMessage().toStdString();
    const std::string request = servers_->Exchanges().back().request;
    EXPECT_EQ(HostLineOf(request), s.host) << "the host the server was asked for";
    EXPECT_EQ(request.find("\r\nHost:", request.find("\r\nHost:") + 1), std::string::npos) << "one Host line";
    EXPECT_EQ(builder->RequestHeadersMemo->toPlainText().toStdString(), "Host:" + s.host);
    RunUntil([&] { return !RowsOf(s.url).empty(); });
    EXPECT_EQ(RowsOf(s.url).size(), 1u) << "recorded under the URL sent to";
    sent.insert(s.url);
  }
  cvqt::test::Snapshot(*builder, "std_request_builder_host_follows_url");
  auto& engine = Frame().Core().Engine();
  for (int32_t r = 0; r < engine.RecordCount(); ++r) {
    const auto request = engine.RequestAt(r);
    if (request && request->GetURL().find("/builder/echo?h") != std::string::npos) {
      EXPECT_TRUE(sent.contains(request->GetURL())) << "a row under a URL never sent to: " << request->GetURL();
    }
  }
}

}  // namespace
