// Console mode end to end: the program OmbrixStdV3, without a display, starts a script that runs
// curl over HTTP and HTTPS and a Python client against the local test servers, ends by itself when
// the script ends, and leaves the capture in the file in the chosen format.
#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "satest/E2eServers.h"
#include "vx/IntfList.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"
#include "wi/XMLLog.h"

namespace {

using namespace std::chrono_literals;
using satest::ReadFile;

struct ProgramResult {
  int status = -1;  // exit code, -1 when it did not end by itself
  std::string errors;
};

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef OMBRIX_SANITIZED
    GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
    if (!satest::OnPath("curl") || !satest::OnPath("openssl")) GTEST_SKIP() << "curl and openssl are needed";
    wi::RegisterXMLLog();
    servers_ = std::make_unique<satest::Servers>(dir_.Path());
    ASSERT_NE(servers_->Http(), 0) << "the test servers did not start";
    // The script: a GET and a POST with curl (HTTP, HTTPS), a GET with Python's urllib (HTTPS).
    script_ = dir_.File("fetch.sh");
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "curl -q -sS --http1.1 -o /dev/null '" << Http("/hello.txt") << "'\n"
                           << "curl -q -sS --http1.1 -k -o /dev/null -d a=b '" << Https("/echo") << "'\n"
                           << "'" << satest::Python() << "' -c 'import ssl, sys, urllib.request\n"
                           << "urllib.request.urlopen(sys.argv[1], context=ssl._create_unverified_context()).read()' '"
                           << Https("/data.json") << "'\n";
    ::chmod(script_.c_str(), 0700);
  }
  void TearDown() override { servers_.reset(); }

  // A program started by Spawn: its id and the file its standard error goes to.
  struct Started {
    pid_t pid = -1;
    std::string errors;
  };

  // OmbrixStdV3 (or the program given) with the arguments, no display, its runtime folder in the
  // test's folder, waited for until it ends. With a user id, it runs as that user (and group), with
  // home and runtime folder in home.
  ProgramResult Program(std::vector<std::string> args, const std::string& platform = "",
                        const std::string& program = OMBRIX_PROGRAM, uid_t user = 0, const std::string& home = "") {
    return Finish(Spawn("stderr.txt", std::move(args), platform, program, user, home));
  }

  // Starts the program as Program does, its standard error to the file of that name in the test's
  // folder; Finish waits for it.
  Started Spawn(const std::string& errorsName, std::vector<std::string> args, const std::string& platform = "",
                const std::string& program = OMBRIX_PROGRAM, uid_t user = 0, const std::string& home = "") {
    args.insert(args.begin(), program);
    const std::string errors = dir_.File(errorsName);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (user ? home : dir_.Path()),
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY=",
                                    "QT_QPA_PLATFORM=" + platform,
                                    "http_proxy=",
                                    "https_proxy=",
                                    "ALL_PROXY="};
    if (user) {
      env.push_back("HOME=" + home);
      env.push_back("TMPDIR=" + home);
    }
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      const auto name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.starts_with(name); }))
        env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int e = 0;
    if (user) {
      // Only calls a forked child of a threaded process may make, until the program runs.
      pid = ::fork();
      if (pid == 0) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
          ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
      }
      e = pid < 0 ? errno : 0;
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      e = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
    }
    if (e != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return {};
    }
    return {pid, errors};
  }

  // The end of a started program: its status and standard error.
  ProgramResult Finish(const Started& started) {
    ProgramResult run;
    if (started.pid < 0) return run;
    // The program must end by itself once the script ended; 50 s is far beyond what that takes.
    int status = 0;
    for (int i = 0; i < 5000; ++i) {
      if (::waitpid(started.pid, &status, WNOHANG) == started.pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (run.status == -1) {
      ::kill(started.pid, SIGKILL);
      ::waitpid(started.pid, &status, 0);
    }
    run.errors = ReadFile(started.errors);
    return run;
  }

  std::string Http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(servers_->Http()) + path;
  }
  std::string Https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(servers_->Https()) + path;
  }

  // The requests of an XML log by URL.
  std::map<std::string, vx::Ref<wi::IwiRequest>> ReadXMLLog(const std::string& file) {
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    EXPECT_TRUE(wi::LoadRequestsFromXMLLog(list.get(), file));
    std::map<std::string, vx::Ref<wi::IwiRequest>> byUrl;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto r = vx::Query<wi::IwiRequest>(list->GetIntf(i));
      byUrl[r->GetURL()] = r;
    }
    return byUrl;
  }

  vxtest::TempDir dir_;
  std::unique_ptr<satest::Servers> servers_;
  std::string script_;
};

struct Expected {
  std::string url, method, requestBody, responseBody;
};

TEST_F(ConsoleEndToEnd, FullAndCompactXMLLogs) {
  const std::vector<Expected> expected = {
      {Http("/hello.txt"), "GET", "", "hello\n"},
      {Https("/echo"), "POST", "a=b", "a=b"},
      {Https("/data.json"), "GET", "", "{\"name\":\"ombrix\",\"items\":[1,2,3]}"},
  };
  for (const char* format : {"Full", "compact"}) {
    SCOPED_TRACE(format);
    const bool full = format[0] == 'F';
    const std::string out = dir_.File(std::string(format) + ".xml");
    const ProgramResult run = Program({"/p" + script_, "/d" + out, std::string("/f") + format});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto requests = ReadXMLLog(out);
    EXPECT_EQ(requests.size(), expected.size()) << run.errors;
    for (const Expected& x : expected) {
      SCOPED_TRACE(x.url);
      auto it = requests.find(x.url);
      ASSERT_NE(it, requests.end()) << "not in the log";
      wi::IwiRequest* r = it->second.get();
      EXPECT_EQ(r->GetOR_Verb(), x.method);
      EXPECT_EQ(r->GetStatusCode(), 200);
      if (full) {
        EXPECT_EQ(r->GetPostData()->AsString(), x.requestBody);
        r->PrepareContent();
        EXPECT_EQ(r->GetDecompressContent()->AsString(), x.responseBody);
      }
    }
  }
}

// With a display (offscreen here) console mode runs in the window, which is never shown.
TEST_F(ConsoleEndToEnd, WithADisplayTheHiddenWindowCaptures) {
  const std::string out = dir_.File("window.xml");
  const ProgramResult run = Program({"/p" + script_, "/d" + out, "/fFull"}, "offscreen");
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto requests = ReadXMLLog(out);
  EXPECT_EQ(requests.size(), 3u) << run.errors;
  for (const std::string& url : {Http("/hello.txt"), Https("/echo"), Https("/data.json")})
    EXPECT_TRUE(requests.count(url)) << url;
}

// A second console run while a first one captures: it says "please don't start me twice" and that
// another Ombrix is capturing, never that its program cannot start, and ends with status 1; the
// first run goes on and writes its capture. Without a display and with one (the window's run).
TEST_F(ConsoleEndToEnd, ASecondRunWhileAnotherCapturesSaysSo) {
  // The first run's program: it tells it runs, then waits to be let go.
  const std::string running = dir_.File("running"), go = dir_.File("go"), waiting = dir_.File("wait.sh");
  std::ofstream(waiting) << "#!/bin/sh\ntouch '" << running << "'\nwhile [ ! -e '" << go
                         << "' ]; do sleep 0.05; done\n";
  ::chmod(waiting.c_str(), 0700);
  for (const std::string platform : {"", "offscreen"}) {
    SCOPED_TRACE(platform.empty() ? "no display" : "offscreen");
    std::filesystem::remove(running);
    std::filesystem::remove(go);
    const Started first = Spawn("first.txt", {"/p" + waiting, "/d" + dir_.File("first.xml"), "/fFull"}, platform);
    // The program runs once its capture queue is open: the second run finds it held.
    for (int i = 0; i < 3000 && !std::filesystem::exists(running); ++i) std::this_thread::sleep_for(10ms);
    const bool started = std::filesystem::exists(running);
    const ProgramResult second =
        started ? Program({"/p" + script_, "/d" + dir_.File("second.xml"), "/fFull"}, platform) : ProgramResult{};
    std::ofstream{go};
    const ProgramResult firstRun = Finish(first);
    ASSERT_TRUE(started) << firstRun.errors;
    EXPECT_EQ(second.status, 1) << second.errors;
    EXPECT_NE(second.errors.find("please don't start me twice"), std::string::npos) << second.errors;
    EXPECT_NE(second.errors.find("another Ombrix of this user is capturing"), std::string::npos) << second.errors;
    EXPECT_EQ(second.errors.find("cannot start"), std::string::npos)
        << "its program is not to blame: " << second.errors;
    EXPECT_EQ(second.errors.find("in use"), std::string::npos) << second.errors;
    EXPECT_EQ(firstRun.status, 0) << firstRun.errors;
    EXPECT_TRUE(std::filesystem::exists(dir_.File("first.xml"))) << firstRun.errors;
  }
}

// A first run's script leaves a program running (in a session of its own, sending every 0.1 s) that
// was started under the first run's capture; later runs record their own program only, every run.
TEST_F(ConsoleEndToEnd, ARunRecordsItsOwnProgramOnlyWhileAnEarlierRunsProgramGoesOn) {
  const std::string loop = dir_.File("loop.sh"), leave = dir_.File("leave.sh"), stop = dir_.File("stop");
  const std::string sent = dir_.File("sent");
  std::ofstream(loop) << "#!/bin/sh\nwhile [ ! -e '" << stop << "' ]; do curl -q -s --http1.1 -o /dev/null '"
                      << Http("/left") << "' && echo >> '" << sent << "'; sleep 0.1; done\n";
  std::ofstream(leave) << "#!/bin/sh\nsetsid '" << loop << "' < /dev/null > /dev/null 2>&1 &\nsleep 0.5\n";
  ::chmod(loop.c_str(), 0700);
  ::chmod(leave.c_str(), 0700);
  struct Stop {
    std::string file;
    ~Stop() {
      std::ofstream{file};
      std::this_thread::sleep_for(500ms);  // the loop looks every 0.1 s
    }
  } stopLoop{stop};
  const ProgramResult first = Program({"/p" + leave, "/d" + dir_.File("first.txt"), "/fURL"});
  ASSERT_EQ(first.status, 0) << first.errors;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const std::string out = dir_.File("run" + std::to_string(run) + ".txt");
    const std::string own = Http("/own" + std::to_string(run));
    const ProgramResult ran = Program({"/pcurl -q -sS --http1.1 -o /dev/null '" + own + "'", "/d" + out, "/fURL"});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ReadFile(out), own + "\r\n");
  }
  EXPECT_GE(ReadFile(sent).size(), 3u) << "the first run's program kept sending meanwhile";
}

// A /p value with words is split without a shell: the program runs with its arguments.
TEST_F(ConsoleEndToEnd, CommandWithArguments) {
  const std::string out = dir_.File("cmd.xml");
  const ProgramResult run =
      Program({"/pcurl -q -sS --http1.1 -o /dev/null '" + Http("/hello.txt") + "'", "/d" + out, "/fFull"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto requests = ReadXMLLog(out);
  ASSERT_EQ(requests.size(), 1u) << run.errors;
  EXPECT_EQ(requests.begin()->first, Http("/hello.txt"));
}

// The script's programs that drop the runtime folder and the home from their environment (as sudo,
// cron and many programs' children do) still reach the capture's queue: each request is recorded.
TEST_F(ConsoleEndToEnd, ProgramsWithoutTheRuntimeFolderOrHomeAreRecorded) {
  const std::string script = dir_.File("dropping.sh"), out = dir_.File("dropping.txt");
  const std::string curl = "curl -q -sS --http1.1 -o /dev/null '";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "env -u XDG_RUNTIME_DIR " << curl << Http("/no-runtime") << "'\n"
                        << "env -u XDG_RUNTIME_DIR -u HOME " << curl << Http("/no-home") << "'\n"
                        << "(unset XDG_RUNTIME_DIR HOME; " << curl << Http("/unset") << "')\n";
  ::chmod(script.c_str(), 0700);
  const ProgramResult run = Program({"/p" + script, "/d" + out, "/fURL"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string text = ReadFile(out);
  for (const std::string& url : {Http("/no-runtime"), Http("/no-home"), Http("/unset")})
    EXPECT_NE(text.find(url), std::string::npos) << url << "\n" << text << run.errors;
}

// The formats whose writers are the capture view's: the file holds the script's URLs.
TEST_F(ConsoleEndToEnd, UrlNativeAndHtml) {
  for (const char* format : {"URL", "Native", "HTML"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_.File(std::string("out.") + format);
    const ProgramResult run = Program({"/p" + script_, "/d" + out, std::string("/f") + format});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string text = ReadFile(out);
    for (const std::string& url : {Http("/hello.txt"), Https("/echo"), Https("/data.json")})
      EXPECT_NE(text.find(url), std::string::npos) << url << "\n" << run.errors;
  }
}

// A capture that cannot be renamed into place (a sticky folder where another user's file has its
// name) is kept under a new name beside it, and the message says where.
TEST_F(ConsoleEndToEnd, ACaptureThatCannotTakeItsNameIsKeptUnderANewOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the program as another user: needs root";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const std::string shared = dir_.File("shared"), home = dir_.File("home");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::string taken = shared + "/capture.xml";
  std::ofstream(taken) << "theirs";
  ASSERT_EQ(::chmod(taken.c_str(), 0644), 0);  // root's: the program's user may not replace it
  const ProgramResult run =
      Program({"/pcurl -q -sS --http1.1 -o /dev/null '" + Http("/hello.txt") + "'", "/d" + taken, "/fFull"}, "",
              OMBRIX_PROGRAM, kNobody, home);
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_EQ(ReadFile(taken), "theirs");
  const std::string kept = shared + "/capture-1.xml";
  EXPECT_NE(run.errors.find("cannot write " + taken + ": "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("the capture was written to " + kept + " instead"), std::string::npos) << run.errors;
  const auto requests = ReadXMLLog(kept);
  ASSERT_EQ(requests.size(), 1u) << run.errors;
  EXPECT_EQ(requests.begin()->first, Http("/hello.txt"));
}

// Usage errors without a display end at once with status 2 and the usage on standard error.
TEST_F(ConsoleEndToEnd, UsageErrorWithoutDisplay) {
  const ProgramResult run = Program({"/p" + script_, "/d" + dir_.File("x"), "/fPDF"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("Run Parameters Error, The correct format is:\nOmbrixStdV3.exe"), std::string::npos)
      << run.errors;
  EXPECT_NE(::access(dir_.File("x").c_str(), F_OK), 0) << "nothing is written";
}

// A capture whose log cannot be written is no success: the run says so and ends with status 1.
TEST_F(ConsoleEndToEnd, ALogThatCannotBeWrittenEndsWithStatus1) {
  const std::string out = dir_.File("missing/out.xml");
  const ProgramResult run =
      Program({"/pcurl -q -sS --http1.1 -o /dev/null '" + Http("/hello.txt") + "'", "/d" + out, "/fFull"});
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("cannot write " + out), std::string::npos) << run.errors;
}

// A program that ends with a non-zero status is named with it on standard error, also one the system
// could not load (it never ran, and its capture is empty); the capture is written all the same and
// console mode's own status stays 0. With and without a display (the window's run and the
// headless one).
TEST_F(ConsoleEndToEnd, AProgramThatFailsIsNamedWithItsStatus) {
  const std::string fetchThenFail = "sh -c 'curl -q -sS -o /dev/null " + Http("/hello.txt") + "; exit 3'";
  const struct {
    const char* why;
    std::string command, platform;
    std::string said;  // empty: no such line
    std::vector<std::string> urls;
  } cases[] = {
      {"ran and failed", fetchThenFail, "", "OmbrixStdV3: sh ended with status 3\n", {Http("/hello.txt")}},
      {"ran and failed, in the window",
       fetchThenFail,
       "offscreen",
       "OmbrixStdV3: sh ended with status 3\n",
       {Http("/hello.txt")}},
      {"could not be loaded",
       UNLOADABLE_PROGRAM,
       "",
       "OmbrixStdV3: " UNLOADABLE_PROGRAM " ended with status 127, the status of a program the system could not load "
       "(is a shared library it or the capture library needs missing?)\n",
       {}},
      {"succeeded", "sh -c 'exit 0'", "", "", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = dir_.File("end" + std::to_string(++n) + ".txt");
    const ProgramResult run = Program({"/p" + c.command, "/d" + out, "/fURL"}, c.platform);
    EXPECT_EQ(run.status, 0) << run.errors;
    if (c.said.empty())
      EXPECT_EQ(run.errors.find(" ended "), std::string::npos) << run.errors;
    else
      EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    ASSERT_TRUE(std::filesystem::exists(out)) << "the capture is written all the same";
    std::string urls;
    for (const std::string& url : c.urls) urls += url + "\r\n";
    EXPECT_EQ(ReadFile(out), urls);
  }
}

// Programs that fork after a request (the child ending with exit or _exit), that leave a child
// lingering after they end, or that close every descriptor after their first request, run again and
// again: the URL list holds each of their requests once, every run.
TEST_F(ConsoleEndToEnd, ForkingAndDescriptorClosingProgramsLoseNothingRunAfterRun) {
  std::vector<std::string> closing{"before"};
  for (int i = 0; i < 8; ++i) closing.push_back("after" + std::to_string(i));
  const struct {
    std::string mode;
    std::vector<std::string> names;
  } cases[] = {
      {"fork-exit", {"parent", "child1", "child2"}},
      {"fork-_exit", {"parent", "child1", "child2"}},
      {"fork-linger", {"parent"}},  // its child sleeps 3 s, long after console mode wrote the file
      {"closefrom", closing},
  };
  constexpr int kRuns = 5;
  for (const auto& c : cases) {
    int lossy = 0;
    std::string diff;
    for (int run = 0; run < kRuns; ++run) {
      const std::string tag = c.mode + "-" + std::to_string(run);
      const std::string out = dir_.File(tag + ".txt");
      const ProgramResult ran = Program({"/p" TAPLIN_FORK_CASES_CLIENT " " + std::to_string(servers_->Http()) + " " +
                                             c.mode + " " + tag + (c.mode == "fork-linger" ? " 3" : ""),
                                         "/d" + out, "/fURL"});
      ASSERT_EQ(ran.status, 0) << tag << ": " << ran.errors;
      std::vector<std::string> got, expected;
      std::istringstream lines(ReadFile(out));
      for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, line.find('\r')));
      for (const std::string& name : c.names) expected.push_back(Http("/" + tag + "/" + name));
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      if (got != expected) {
        ++lossy;
        if (diff.size() < 400)
          diff += "\n" + tag + ": " + std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
                  " URLs; " + ran.errors;
      }
    }
    EXPECT_EQ(lossy, 0) << c.mode << ": runs whose list differs" << diff;
  }
}

// Programs that close or replace the capture's descriptors (every number from 3 on, or the ones
// they find in /proc/self/fd), alone or beside request threads, run again and again: the full log
// holds each of their requests once, with its answer, and the server got exactly their requests.
TEST_F(ConsoleEndToEnd, DescriptorClosingProgramsLoseNothingAndKeepTheirOwn) {
  const struct {
    std::string shape;
    int every, threads;
  } cases[] = {
      {"closefrom", 1, 1}, {"close_range", 2, 1}, {"close", 1, 1}, {"dup2", 1, 1}, {"closefrom", 1, 8}, {"close", 1, 8},
  };
  constexpr int kRuns = 3;
  std::map<std::string, int> asked;  // what the program asked the server, by path
  for (const auto& c : cases) {
    int lossy = 0;
    std::string diff;
    for (int run = 0; run < kRuns; ++run) {
      const std::string tag =
          c.shape + "-" + std::to_string(c.every) + "-" + std::to_string(c.threads) + "-" + std::to_string(run);
      const std::string out = dir_.File(tag + ".xml");
      const ProgramResult ran =
          Program({"/p" TAPLIN_CLOSE_CASES_CLIENT " " + std::to_string(servers_->Http()) + " " + c.shape + " " +
                       std::to_string(c.every) + " " + std::to_string(c.threads) + " " + tag,
                   "/d" + out, "/fFull"});
      ASSERT_EQ(ran.status, 0) << tag << ": " << ran.errors;
      std::vector<std::string> names;
      if (c.threads == 1) {
        for (int i = 0; i < 40; ++i) names.push_back("r" + std::to_string(i));
      } else {
        names.push_back("first");
        for (int t = 0; t < c.threads; ++t)
          for (int i = 0; i < 25; ++i) names.push_back("t" + std::to_string(t) + "-" + std::to_string(i));
      }
      auto list = vx::NewIntfList(wi::IwiRequest::IID);
      ASSERT_TRUE(wi::LoadRequestsFromXMLLog(list.get(), out)) << tag;
      std::map<std::string, int> logged, answered;
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        auto r = vx::Query<wi::IwiRequest>(list->GetIntf(i));
        ++logged[r->GetURL()];
        if (r->GetStatusCode() == 200) ++answered[r->GetURL()];
      }
      std::string wrong;
      for (const std::string& name : names) {
        const std::string url = Http("/" + tag + "/" + name);
        ++asked["/" + tag + "/" + name];
        if (logged[url] != 1 || answered[url] != 1)
          wrong += " " + name + " x" + std::to_string(logged[url]) + "/" + std::to_string(answered[url]);
      }
      if (!wrong.empty() || list->GetCount() != static_cast<int32_t>(names.size())) {
        ++lossy;
        if (diff.size() < 400)
          diff += "\n" + tag + ": " + std::to_string(list->GetCount()) + " rows;" + wrong.substr(0, 200);
      }
    }
    EXPECT_EQ(lossy, 0) << c.shape << " " << c.every << " " << c.threads << ": runs whose log differs (logged/answered)"
                        << diff;
  }
  // The server saw each request once and nothing else of these programs.
  std::map<std::string, int> seen;
  std::string strangers;
  for (const auto& exchange : servers_->Exchanges()) {
    const std::string line = exchange.request.substr(0, exchange.request.find("\r\n"));
    const size_t from = line.find(' ') + 1, to = line.rfind(" HTTP/1.1");
    if (line.compare(0, 4, "GET ") == 0 && to != std::string::npos && asked.count(line.substr(from, to - from)))
      ++seen[line.substr(from, to - from)];
    else if (strangers.size() < 300)
      strangers += " [" + line.substr(0, 60) + "]";
  }
  EXPECT_EQ(seen, asked);
  EXPECT_EQ(strangers, "") << "the server got bytes no request of the programs sent";
}

// Programs that depend on the descriptor numbers they get and on what their calls answer (see
// capture_hook/tests/host_shapes_client.cpp), started by the program under capture: each sees exactly
// what it sees started alone the same way, and the URL list holds each of its requests once.
TEST_F(ConsoleEndToEnd, AProgramStartedUnderCaptureSeesWhatItSeesAlone) {
  auto numbered = [](int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("r" + std::to_string(i));
    return names;
  };
  const std::vector<std::string> ab{"a", "b"};
  const struct {
    std::string shape;
    std::string filter;                 // a seccomp filter the program installs first (a sandbox), "" none
    std::vector<std::string> requests;  // in the order made (in name order where two processes make them)
  } cases[] = {
      {"std-closed", "", ab},
      {"daemon", "", ab},
      {"sanitise", "", ab},
      {"close1-open", "", ab},
      {"limit", "", ab},
      {"spawn", "", ab},
      {"timer", "", numbered(20)},
      {"opens", "", ab},
      {"close-setup", "", ab},
      {"no-threads", "", numbered(10)},
      {"fork-filter", "", {"a", "b", "c"}},
      {"opens", "eperm", ab},
      {"opens", "enosys", ab},
      {"opens", "trap", ab},
      {"opens", "trap-handled", ab},
      {"opens", "kill-thread", ab},
      {"sanitise", "kill-process", ab},
  };
  const std::string port = std::to_string(servers_->Http());
  for (const auto& c : cases) {
    const std::string tag = c.shape + (c.filter.empty() ? "" : "-" + c.filter);
    SCOPED_TRACE(tag);
    const std::string alone = dir_.File(tag + "-alone.report"), captured = dir_.File(tag + ".report");
    std::vector<std::string> plainArgs{port, c.shape, tag + "-alone", alone};
    if (!c.filter.empty()) plainArgs.push_back(c.filter);
    const ProgramResult plain = Program(plainArgs, "", TAPLIN_HOST_SHAPES_CLIENT);
    ASSERT_EQ(plain.status, 0) << plain.errors << ReadFile(alone);
    const std::string urls = dir_.File(tag + ".txt");
    const ProgramResult ran = Program({"/p" TAPLIN_HOST_SHAPES_CLIENT " " + port + " " + c.shape + " " + tag + " " +
                                           captured + (c.filter.empty() ? "" : " " + c.filter),
                                       "/d" + urls, "/fURL"});
    ASSERT_EQ(ran.status, 0) << ran.errors << ReadFile(captured);
    // (Under a filter the library's descriptors are in the program's table: its own listing differs.)
    auto report = [&](const std::string& file) {
      std::string lines, line;
      std::istringstream in(ReadFile(file));
      while (std::getline(in, line))
        if (c.filter.empty() || line.rfind("descriptors", 0) != 0) lines += line + "\n";
      return lines;
    };
    EXPECT_EQ(report(captured), report(alone)) << "the program saw something else under capture";
    std::string expected;
    for (const std::string& name : c.requests) expected += Http("/" + tag + "/" + name) + "\r\n";
    std::string logged = ReadFile(urls);
    if (c.shape == "fork-filter") {  // the child's request and the parent's next one race to the program
      std::vector<std::string> lines;
      std::istringstream in(logged);
      for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
      std::sort(lines.begin(), lines.end());
      logged.clear();
      for (const std::string& line : lines) logged += line;
    }
    EXPECT_EQ(logged, expected);
  }
}

// "/install" in any letter case ends at once, without a window and without a display.
TEST_F(ConsoleEndToEnd, InstallEndsAtOnce) {
  for (const char* a : {"/INSTALL", "/install", "/InStAlL"}) EXPECT_EQ(Program({a}).status, 0) << a;
}

// A program not run from its build folder (a copied build, an installation's layout) finds the
// capture library from its own file; without the library the message names it.
TEST_F(ConsoleEndToEnd, ProgramOutsideItsBuildFolderFindsTheLibraryBesideItOrNamesIt) {
  const struct {
    const char* why;
    std::string program, library;  // library empty: none beside the program
  } layouts[] = {
      {"a copied build", dir_.File("copy/standalone/OmbrixStdV3"), dir_.File("copy/capture_hook/libTaplinV3.so")},
      {"an installation", dir_.File("prefix/" OMBRIX_INSTALL_BINDIR "/OmbrixStdV3"),
       dir_.File("prefix/" OMBRIX_INSTALL_LIBDIR "/ombrix/libTaplinV3.so")},
      {"no library", dir_.File("bare/bin/OmbrixStdV3"), ""},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.why);
    for (const std::string& file : {layout.program, layout.library})
      if (!file.empty()) std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::copy_file(OMBRIX_PROGRAM, layout.program);
    if (!layout.library.empty()) std::filesystem::copy_file(TAPLIN_LIBRARY, layout.library);
    const std::string out = dir_.File(std::string(layout.why) + ".xml");
    const ProgramResult run = Program({"/p" + script_, "/d" + out, "/fFull"}, "", layout.program);
    if (layout.library.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.errors.find("the capture library libTaplinV3.so is missing (looked for " +
                                dir_.File("bare/capture_hook/libTaplinV3.so")),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(run.errors.find("cannot start"), std::string::npos) << "the script is there: " << run.errors;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(ReadXMLLog(out).size(), 3u) << run.errors;
  }
}

}  // namespace
