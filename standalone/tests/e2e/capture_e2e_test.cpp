// The whole capture road without a window: the controller opens the queue, programs started under
// capture (curl, Python) talk to HTTP and HTTPS servers on 127.0.0.1, and after stop the program's
// request store holds their requests, assembled from the hook library's notifications.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "cv/ViewManager.h"
#include "sa/StdOmbrixType.h"
#include "satest/E2eServers.h"
#include "satest/FakeCapture.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/TimingInfos.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace {

using namespace std::chrono_literals;
using satest::OnPath;
using satest::Python;
using satest::ReadFile;
using satest::Servers;
using satest::SpawnPlain;

struct ProgramRun {
  pid_t pid = 0;
  int status = -1;
  std::string output;
};

class CaptureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef OMBRIX_SANITIZED
    GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
    if (!OnPath("curl") || !OnPath("openssl")) GTEST_SKIP() << "curl and openssl are needed";
    wi::SetIsIEAddon(false);  // as the stand-alone program's start-up does
    wi::RegisterXMLLog();
    servers_ = std::make_unique<Servers>(dir_.Path());
    ASSERT_NE(servers_->Http(), 0) << "the test servers did not start";
    sa::StdOmbrixTypeConfig c;
    c.Views = &views_;
    c.HookLibrary = TAPLIN_LIBRARY;
    c.Notifier = notifier_;
    c.Service = std::make_shared<satest::FakeServiceClient>();
    // The library finds the queue through XDG_RUNTIME_DIR, which the programs get.
    c.Queue.Dir = dir_.File("ombrix");
    controller_ = vx::MakeRef<sa::TwiStdOmbrixType>(c);
  }
  void TearDown() override { servers_.reset(); }

  // Starts argv under capture, captures it by its id until it ended, and stops.
  ProgramRun Capture(const std::vector<std::string>& argv) {
    sa::LaunchOptions o;
    o.LibraryPath = TAPLIN_LIBRARY;
    o.Environment = {{"XDG_RUNTIME_DIR", dir_.Path()}, {"http_proxy", ""}, {"https_proxy", ""}, {"ALL_PROXY", ""}};
    const std::string out = dir_.File("out.txt");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.StdoutFd = o.StderrFd = fd;
    std::error_code e;
    auto program = controller_->StartProgram(argv, o, e);
    ::close(fd);
    ProgramRun run;
    if (!program) {
      ADD_FAILURE() << argv[0] << ": " << e.message();
      return run;
    }
    run.pid = program->Pid();
    controller_->Start(program->Pid());
    EXPECT_TRUE(controller_->QueueOpen());
    const auto status = program->Wait(60s);
    if (!status) program->Signal(SIGKILL);
    run.status = status.value_or(-1);
    controller_->Stop(run.pid);
    run.output = ReadFile(out);
    EXPECT_TRUE(notifier_->messages.empty()) << notifier_->messages[0].Text;
    return run;
  }

  // The stored requests by URL.
  std::map<std::string, vx::Ref<wi::IwiRequest>> Requests() {
    std::map<std::string, vx::Ref<wi::IwiRequest>> byUrl;
    for (const vx::Ref<vx::IIntfPair>& p : controller_->GetRequestMgr()->GetMap()->GetEnumerator()) {
      auto r = vx::Query<wi::IwiRequest>(p->GetIntfValue());
      byUrl[r->GetURL()] = r;
    }
    return byUrl;
  }

  std::string Http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(servers_->Http()) + path;
  }
  std::string Https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(servers_->Https()) + path;
  }

  vxtest::TempDir dir_;
  std::unique_ptr<Servers> servers_;
  cv::THttpViewManager views_;
  std::shared_ptr<satest::RecordingNotifier> notifier_ = std::make_shared<satest::RecordingNotifier>();
  vx::Ref<sa::TwiStdOmbrixType> controller_;
};

struct Expected {
  std::string url;
  std::string method;
  std::string requestBody;
  std::string responseBody;
  bool secure;
  std::string process;  // the name's start; a name ends in "[pid]"
};

void ExpectRequest(const std::map<std::string, vx::Ref<wi::IwiRequest>>& requests, const Expected& x) {
  SCOPED_TRACE(x.url);
  auto it = requests.find(x.url);
  ASSERT_NE(it, requests.end()) << "not captured";
  wi::IwiRequest* r = it->second.get();
  EXPECT_EQ(r->GetOR_Verb(), x.method);
  EXPECT_EQ(r->GetStatusCode(), 200);
  EXPECT_EQ(r->IsEncrypted(), x.secure);
  EXPECT_EQ(r->GetSR_OptionalLength(), x.requestBody.size());
  EXPECT_EQ(r->GetPostData()->AsString(), x.requestBody);
  ASSERT_TRUE(r->IsFinished());
  r->PrepareContent();
  EXPECT_EQ(r->GetDecompressContent()->AsString(), x.responseBody);
  const std::string name = r->GetProcessName();
  EXPECT_EQ(name.rfind(x.process, 0), 0u) << name;
  EXPECT_EQ(name.back(), ']') << name;
  auto t = r->GetTimingInfos();
  EXPECT_NE(t->GetStartTick(), 0u);
  EXPECT_NE(t->GetSendFirstByte(), 0u);
  EXPECT_NE(t->GetReceiveFirstByte(), 0u);
  EXPECT_NE(t->GetReceiveLastByte(), 0u);
  EXPECT_GE(t->GetReceiveLastByte(), t->GetSendFirstByte());
  EXPECT_NE(t->GetRequestComplete(), 0u);
}

// curl over plain HTTP, a GET and a small POST in one process: the process name carries curl's id.
TEST_F(CaptureEndToEnd, CurlOverHttp) {
  const ProgramRun run = Capture(
      {"curl", "-q", "-sS", "--http1.1", Http("/hello.txt"), "--next", "-sS", "--http1.1", "-d", "a=b", Http("/echo")});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "hello\na=b");
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 2u);
  const std::string curl = "curl[" + std::to_string(run.pid) + "]";
  ExpectRequest(requests, {Http("/hello.txt"), "GET", "", "hello\n", false, curl});
  ExpectRequest(requests, {Http("/echo"), "POST", "a=b", "a=b", false, curl});
  // The first request of a connection carries the connect.
  EXPECT_NE(requests.at(Http("/hello.txt"))->GetTimingInfos()->GetConnectStart(), 0u);

  // The capture written as a full XML log, and read back.
  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  for (const auto& [url, request] : requests) list->Add(request);
  const std::string log = dir_.File("capture.xml");
  ASSERT_TRUE(wi::SaveRequestsToXMLLog(list.get(), log, /*compact=*/false));
  auto back = vx::NewIntfList(wi::IwiRequest::IID);
  ASSERT_TRUE(wi::LoadRequestsFromXMLLog(back.get(), log));
  ASSERT_EQ(back->GetCount(), 2);
  std::map<std::string, vx::Ref<wi::IwiRequest>> loaded;
  for (int32_t i = 0; i < back->GetCount(); ++i) {
    auto r = vx::Query<wi::IwiRequest>(back->GetIntf(i));
    loaded[r->GetURL()] = r;
  }
  ExpectRequest(loaded, {Http("/hello.txt"), "GET", "", "hello\n", false, curl});
  ExpectRequest(loaded, {Http("/echo"), "POST", "a=b", "a=b", false, curl});
}

// A program's children are captured too: curl started by a shell.
TEST_F(CaptureEndToEnd, ChildrenOfACapturedProgram) {
  const std::string script = "curl -q -sS --http1.1 -o /dev/null '" + Http("/hello.txt") + "' && exit 0";
  const ProgramRun run = Capture({"/bin/sh", "-c", script});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 1u);
  ExpectRequest(requests, {Http("/hello.txt"), "GET", "", "hello\n", false, "curl["});
}

// A process that already runs gets the library by its id (ptrace), and its next request is captured.
TEST_F(CaptureEndToEnd, RunningProcessByItsId) {
  // Scope 1 lets a process trace its descendants, as here; 2 needs root, 3 forbids it.
  const std::string scope = ReadFile("/proc/sys/kernel/yama/ptrace_scope");
  if (scope.rfind('3', 0) == 0 || (scope.rfind('2', 0) == 0 && ::geteuid() != 0))
    GTEST_SKIP() << "ptrace of a running process is not permitted here (kernel.yama.ptrace_scope)";
  const std::string go = dir_.File("go"), ready = dir_.File("ready"), out = dir_.File("client.txt");
  // The client idles in sleep (a safe point for the injector) until told to fetch; it says so once it
  // is there, past the interpreter's start-up however long that takes on a busy machine.
  const std::string client =
      "import os, sys, time, urllib.request\n"
      "end = time.time() + 30\n"
      "open(sys.argv[4], 'w').close()\n"
      "while not os.path.exists(sys.argv[1]) and time.time() < end: time.sleep(0.02)\n"
      "open(sys.argv[3], 'w').write(urllib.request.urlopen(sys.argv[2]).read().decode())\n";
  const pid_t pid = SpawnPlain({Python(), "-c", client, go, Http("/hello.txt"), out, ready},
                               {"XDG_RUNTIME_DIR=" + dir_.Path(), "http_proxy=", "LD_PRELOAD="});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && ::access(ready.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(::access(ready.c_str(), F_OK), 0) << "the client did not start within 30 s";

  controller_->Start(pid);
  ASSERT_TRUE(notifier_->messages.empty()) << notifier_->messages[0].Text;
  ::close(::creat(go.c_str(), 0600));
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(out), "hello\n");
  controller_->Stop(pid);

  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 1u);
  ExpectRequest(requests, {Http("/hello.txt"), "GET", "", "hello\n", false, "python"});
  const std::string name = requests.begin()->second->GetProcessName();
  EXPECT_TRUE(name.ends_with("[" + std::to_string(pid) + "]")) << name;
}

// curl with a POST and Python's urllib over TLS: the plain text of both.
TEST_F(CaptureEndToEnd, CurlAndPythonOverHttps) {
#ifndef TAPLIN_TLS_HOOKS
  GTEST_SKIP() << "the hook library has no TLS hooks yet (SSL_write/SSL_read)";
#endif
  const std::string python =
      "import ssl, sys, urllib.request\n"
      "c = ssl._create_unverified_context()\n"
      "sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=c).read().decode())\n";
  const std::string script = "curl -q -sS --http1.1 -k -d a=b '" + Https("/echo") + "' && '" + Python() +
                             "' -c \"$0\" '" + Https("/data.json") + "'";
  const ProgramRun run = Capture({"/bin/sh", "-c", script, python});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "a=b{\"name\":\"ombrix\",\"items\":[1,2,3]}");
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 2u);
  ExpectRequest(requests, {Https("/echo"), "POST", "a=b", "a=b", true, "curl["});
  ExpectRequest(requests, {Https("/data.json"), "GET", "", "{\"name\":\"ombrix\",\"items\":[1,2,3]}", true, "python"});
}

}  // namespace
