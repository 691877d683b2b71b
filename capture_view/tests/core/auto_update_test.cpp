/*
 * Tests the update module's automatic and manual checks, its upgrade lock, add-on closing and
 * file-start hooks, the choice of information address, version and information-file parsing, and
 * the HTTPS client. Rig builds a TAutoUpdateDataModule from a scripted random source, a fetcher
 * with a fixed answer and a queue dispatcher, and its hooks record scheduled delays, deferred work
 * and reports instead of acting. A check fetches on the module's worker and posts its result to
 * the dispatcher, so a test calls RunOne to deliver it on the test thread. UpdateClient keeps one
 * local HTTPS server for the whole suite and rewrites the files it serves before each test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "cv/AutoUpdate.h"
#include "cv/ProductInfo.h"
#include "cv/ViewManager.h"
#include "https_server.h"
#include "vxtest/TempDir.h"

namespace cv {
namespace {

// ---- Fakes ----

class ScriptedRandom : public IRandom {
 public:
  explicit ScriptedRandom(std::deque<int> values) : values_(std::move(values)) {}
  // Every draw the module makes must be out of three. Once the script runs out, it returns 0,
  // which leaves the check off.
  int Below(int bound) override {
    EXPECT_EQ(bound, 3);
    ++draws;
    if (values_.empty()) return 0;
    const int v = values_.front();
    values_.pop_front();
    return v;
  }
  // Counts every call, including calls made after the script ran out.
  int draws = 0;

 private:
  std::deque<int> values_;
};

class FakeFetcher : public IUpdateFetcher {
 public:
  explicit FakeFetcher(FetchResult answer) : answer_(std::move(answer)) {}
  // Records each address and gives the same answer every time, whatever the cancel flag says.
  FetchResult Fetch(const std::string& url, const std::atomic<bool>&) override {
    urls.push_back(url);
    return answer_;
  }
  std::vector<std::string> urls;  // read after the worker is joined

 private:
  FetchResult answer_;
};

// Runs posted work when the test says so (the GUI thread's queue).
class QueueDispatcher : public IGuiDispatcher {
 public:
  // Notifies while holding the lock, so a RunOne waiting on the queue wakes up and sees the new
  // work.
  void Post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  // Waits for one posted work and runs it.
  bool RunOne() {
    std::unique_lock lock(mutex_);
    // The 20-second wait makes a result that never arrives fail the test instead of hanging it,
    // and RunOne then returns false.
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !queue_.empty(); })) return false;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Unlocks before running the work, so the work can Post again without deadlocking on the
    // mutex.
    lock.unlock();
    work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// An information file naming the given version and an https release page, in the form
// ParseUpdateInfo accepts.
std::string Info(std::string_view version) {
  return "{\"version\":\"" + std::string(version) + "\",\"page\":\"https://kestrova.example/ombrix/download\"}";
}

struct Rig {
  explicit Rig(std::deque<int> draws = {}, FetchResult answer = {true, Info("3.0.0.0"), ""},
               std::string lockPath = "") {
    auto f = std::make_unique<FakeFetcher>(std::move(answer));
    auto r = std::make_unique<ScriptedRandom>(std::move(draws));
    // Raw pointers are taken before ownership moves into the module. They stay valid only while
    // the module lives.
    fetcher = f.get();
    random = r.get();
    module = std::make_unique<TAutoUpdateDataModule>(TAutoUpdateDataModule::Parts{
        std::move(f), std::move(r), lockPath.empty() ? dir.File("lock") : lockPath, "https://u/info.json",
        "3.0.0.0"});
    TAutoUpdateDataModule::Hooks hooks;
    hooks.dispatcher = dispatcher;
    // Records the delay and keeps the work instead of starting a timer. The test runs the work by
    // hand.
    hooks.schedule = [this](int ms, std::function<void()> work) {
      delays.push_back(ms);
      scheduled.push_back(std::move(work));
    };
    hooks.report = [this](const UpdateCheckResult& r) { reports.push_back(r); };
    module->SetHooks(std::move(hooks));
  }
  // Runs the scheduled check and delivers its result.
  void RunScheduled() {
    // Exactly one check must be waiting. Clearing the list before running it leaves the rig ready
    // for the next check.
    ASSERT_EQ(scheduled.size(), 1u);
    auto work = std::move(scheduled.front());
    scheduled.clear();
    work();
    // Running the work starts the fetch on the worker, and RunOne then delivers the result the
    // worker posted.
    ASSERT_TRUE(dispatcher->RunOne());
  }

  // Members are destroyed in reverse order, so the module goes before both the dispatcher and the
  // folder holding its lock file.
  vxtest::TempDir dir;
  std::shared_ptr<QueueDispatcher> dispatcher = std::make_shared<QueueDispatcher>();
  FakeFetcher* fetcher = nullptr;
  ScriptedRandom* random = nullptr;
  std::unique_ptr<TAutoUpdateDataModule> module;
  std::vector<int> delays;
  std::vector<std::function<void()>> scheduled;
  std::vector<UpdateCheckResult> reports;
};

// ---- The automatic check ----

TEST(AutoUpdate, DisabledNeverChecksButAManualCheckRunsAndReportsNoUpdate) {
  // Draws are scripted but never taken, because the check is switched off.
  Rig rig({2, 2, 2});
  rig.module->AutoCheckEnabled = false;
  rig.module->StartAutoCheck();
  EXPECT_EQ(rig.random->draws, 0);
  EXPECT_FALSE(rig.module->AutoCheckDone);
  EXPECT_TRUE(rig.scheduled.empty());
  rig.module->CheckForUpdate();
  EXPECT_TRUE(rig.module->ManualCheck);
  ASSERT_TRUE(rig.dispatcher->RunOne());
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].status, UpdateCheckStatus::NoUpdate);
  EXPECT_EQ(rig.fetcher->urls, std::vector<std::string>{"https://u/info.json"});
}

TEST(AutoUpdate, OneStartInThreeSwitchesTheCheckOnOncePerProcess) {
  // Draws 0 and 1 leave the check off and 2 switches it on. The fourth value is never drawn.
  Rig rig({0, 1, 2, 2});
  rig.module->AutoCheckEnabled = true;
  rig.module->StartAutoCheck();  // 0
  rig.module->StartAutoCheck();  // 1
  EXPECT_FALSE(rig.module->AutoCheckDone);
  EXPECT_TRUE(rig.scheduled.empty());
  rig.module->StartAutoCheck();  // 2: on
  EXPECT_TRUE(rig.module->AutoCheckDone);
  // The switched-on check is scheduled 4000 ms later, not run at once.
  EXPECT_EQ(rig.delays, std::vector<int>{4000});
  rig.module->StartAutoCheck();  // done already: no draw, no second check
  EXPECT_EQ(rig.random->draws, 3);
  EXPECT_EQ(rig.scheduled.size(), 1u);
  EXPECT_FALSE(rig.module->ShowsNoUpdateMessage());
  rig.RunScheduled();
  EXPECT_TRUE(rig.reports.empty());  // "no update" is told only after a manual check
}

TEST(AutoUpdate, ConsoleModeMarksTheCheckDoneSoNoneStarts) {
  Rig rig({2});
  rig.module->AutoCheckEnabled = true;
  rig.module->AutoCheckDone = true;  // what console mode sets
  rig.module->StartAutoCheck();
  EXPECT_EQ(rig.random->draws, 0);
  EXPECT_TRUE(rig.scheduled.empty());
}

// A script creates the automation object, or the band is hidden, after the automatic check was
// switched on: the waiting check never runs, a running one tells nobody, a manual check still does.
TEST(AutoUpdate, SwitchingOffCancelsTheWaitingCheckAndSilencesARunningOne) {
  Rig waiting({2}, {true, Info("9.0"), ""});
  waiting.module->AutoCheckEnabled = true;
  waiting.module->StartAutoCheck();
  ASSERT_EQ(waiting.scheduled.size(), 1u);
  waiting.module->SwitchOffAutoCheck();
  EXPECT_TRUE(waiting.module->AutoCheckDone);
  EXPECT_FALSE(waiting.module->AutomaticCheckOn());
  // Running the waiting work after the switch-off starts no fetch.
  waiting.scheduled.front()();  // the delay ends
  EXPECT_FALSE(waiting.module->Checking());
  waiting.module->StartAutoCheck();  // never switched on again
  // The single draw is from the first start. A start after the switch-off draws nothing.
  EXPECT_EQ(waiting.random->draws, 1);
  waiting.module->CheckForUpdate();
  ASSERT_TRUE(waiting.dispatcher->RunOne());
  ASSERT_EQ(waiting.reports.size(), 1u);
  EXPECT_EQ(waiting.reports[0].status, UpdateCheckStatus::UpdateAvailable);
  EXPECT_EQ(waiting.fetcher->urls.size(), 1u) << "only the manual check fetched";

  Rig running({2}, {true, Info("9.0"), ""});
  running.module->AutoCheckEnabled = true;
  running.module->StartAutoCheck();
  // The delay ends and the fetch begins, so Checking holds until the result is delivered.
  running.scheduled.front()();
  EXPECT_TRUE(running.module->Checking());
  running.module->SwitchOffAutoCheck();
  // The result still arrives and ends Checking, but it is neither reported nor followed by taking
  // the lock.
  ASSERT_TRUE(running.dispatcher->RunOne());
  EXPECT_FALSE(running.module->Checking());
  EXPECT_TRUE(running.reports.empty());
  EXPECT_FALSE(running.module->HoldsUpgradeLock());
}

TEST(AutoUpdate, AnAutomaticCheckTellsOfAnUpdateAndTakesTheLock) {
  Rig rig({2}, {true, Info("3.0.1"), ""});
  rig.module->AutoCheckEnabled = true;
  rig.module->StartAutoCheck();
  rig.RunScheduled();
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].status, UpdateCheckStatus::UpdateAvailable);
  EXPECT_EQ(rig.reports[0].info.version, "3.0.1");
  EXPECT_TRUE(rig.module->HoldsUpgradeLock());
}

TEST(AutoUpdate, ManualFailuresAreToldAutomaticOnesAreNot) {
  // The fetch fails with "boom", once for the automatic check and again for the manual one.
  Rig rig({2}, {false, "", "boom"});
  rig.module->AutoCheckEnabled = true;
  rig.module->StartAutoCheck();
  rig.RunScheduled();
  EXPECT_TRUE(rig.reports.empty());
  rig.module->CheckForUpdate();
  ASSERT_TRUE(rig.dispatcher->RunOne());
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].status, UpdateCheckStatus::Failed);
  EXPECT_EQ(rig.reports[0].error, "boom");
}

TEST(AutoUpdate, AResultArrivingAfterTheModuleWentDoesNothing) {
  Rig rig({}, {true, Info("9.0"), ""});
  rig.module->CheckForUpdate();
  rig.module.reset();  // joins the worker; its result stays queued
  // The queued result still runs on the dispatcher but finds no module to report through.
  EXPECT_TRUE(rig.dispatcher->RunOne());
  EXPECT_TRUE(rig.reports.empty());
}

// ---- The upgrade lock ----

TEST(AutoUpdate, AnotherProcessHoldingTheLockRefusesTheAutomaticUpgradeButNeverAManualOne) {
  vxtest::TempDir dir;
  const std::string lock = dir.File("Ombrix_AutoUpgradeMutex_V3.lock");
  // The child writes 'y' or 'n' to ready after trying the lock, then waits until the parent writes
  // to release.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls after fork: the other process's lock taken as any process would.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes the child fail at once instead of blocking, and its 'n' then fails the
    // parent's check at 840.
    char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // _exit leaves without running the test program's exit handlers or destructors in the child.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  // The rig uses the lock path the child holds.
  Rig rig({}, {true, Info("3.0.0.0"), ""}, lock);
  bool canUpgrade = true;
  // With no manual check, the upgrade is automatic and is refused while another process holds the
  // lock.
  rig.module->AutoUpgraderBeginUpgrade(canUpgrade);
  EXPECT_FALSE(canUpgrade);
  EXPECT_FALSE(rig.module->HoldsUpgradeLock());
  // A manual check lets the upgrade go ahead without the lock.
  rig.module->ManualCheck = true;
  canUpgrade = true;
  rig.module->AutoUpgraderBeginUpgrade(canUpgrade);
  EXPECT_TRUE(canUpgrade);
  EXPECT_FALSE(rig.module->ManualCheck);  // cleared as the upgrade begins
  canUpgrade = false;
  // canUpgrade is already false on entry and stays false.
  rig.module->AutoUpgraderBeginUpgrade(canUpgrade);  // nothing to decide
  EXPECT_FALSE(canUpgrade);

  (void)!write(release[1], &c, 1);
  int status = 0;
  // Waits until the child has exited, which releases its lock together with its open file.
  waitpid(child, &status, 0);
  // The child is gone and so is its lock: this process takes it and keeps it.
  canUpgrade = true;
  rig.module->AutoUpgraderBeginUpgrade(canUpgrade);
  EXPECT_TRUE(canUpgrade);
  EXPECT_TRUE(rig.module->HoldsUpgradeLock());
  std::error_code ec;
  EXPECT_EQ(UpgradeLock::TryAcquire(lock, ec), nullptr);  // a second open file of this process is refused too
  EXPECT_FALSE(ec);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(AutoUpdate, TheLockFileCannotBeALink) {
  vxtest::TempDir dir;
  // The link points at a path that does not exist.
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("lock"));
  std::error_code ec;
  EXPECT_EQ(UpgradeLock::TryAcquire(dir.File("lock"), ec), nullptr);
  EXPECT_TRUE(ec);
  // Trying the lock did not create the link's target.
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}

// ---- Add-on mode, closing, file start ----

TEST(AutoUpdate, AddonModeDecidesStayOnTopAndHowTheProgramCloses) {
  Rig rig;
  std::vector<std::string> calls;
  TAutoUpdateDataModule::Hooks hooks;
  hooks.closeApp = [&] { calls.push_back("app"); };
  hooks.closeHost = [&] { calls.push_back("host"); };
  rig.module->SetHooks(hooks);
  EXPECT_EQ(rig.module->VersionDate(), "7/13/2008");
  rig.module->SetAddonMode(false);
  EXPECT_TRUE(rig.module->WizardStaysOnTop());
  // Without add-on mode the program closes itself. In add-on mode the host is closed, hence the
  // order app, then host.
  rig.module->AutoUpgraderDoOwnCloseAppMethod();
  rig.module->SetAddonMode(true);
  EXPECT_FALSE(rig.module->WizardStaysOnTop());
  rig.module->AutoUpgraderDoOwnCloseAppMethod();
  EXPECT_EQ(calls, (std::vector<std::string>{"app", "host"}));
}

TEST(AutoUpdate, FileStartStopsTheLatestLivingView) {
  Rig rig;
  int first = 0, second = 0;
  // Bindings are keyed by the pointer given, and binding again replaces the earlier one, so only
  // the second counter counts.
  rig.module->BindFileStart(&first, [&] { ++first; });
  rig.module->BindFileStart(&second, [&] { ++second; });  // replaces the first
  bool canStart = true;
  rig.module->AutoUpgraderFileStart(canStart);
  EXPECT_EQ(std::pair(first, second), std::pair(0, 1));
  canStart = false;
  rig.module->AutoUpgraderFileStart(canStart);  // not starting: nothing to stop
  EXPECT_EQ(second, 1);
  // Unbinding a key that is not bound leaves the second binding in place.
  rig.module->UnbindFileStart(&first);  // not bound any more: no effect
  canStart = true;
  rig.module->AutoUpgraderFileStart(canStart);
  EXPECT_EQ(second, 2);
  rig.module->UnbindFileStart(&second);
  // With nothing bound, starting from a file calls nothing.
  rig.module->AutoUpgraderFileStart(canStart);
  EXPECT_EQ(second, 2);
}

// ---- The information file's address ----

TEST(AutoUpdate, AddressByEdition) {
  // Worked cases below: only the stand-alone file in the module's folder gives std, only the
  // add-on file gives addon, and both or neither give full. A module name starting with the
  // prefix, in any case, gives other even when the stand-alone file is present.
  const UpdateAddresses a{"full", "std", "addon", "other", "Vexil", "OmbrixStdV3", "libIEOmbrixV3.so"};
  struct Case {
    const char* module;
    std::set<std::string> files;
    const char* url;
  } cases[] = {
      {"/opt/o/OmbrixStdV3", {"/opt/o/OmbrixStdV3"}, "std"},
      {"/opt/o/libIEOmbrixV3.so", {"/opt/o/libIEOmbrixV3.so"}, "addon"},
      {"/opt/o/OmbrixStdV3", {"/opt/o/OmbrixStdV3", "/opt/o/libIEOmbrixV3.so"}, "full"},
      {"/opt/o/OmbrixStdV3", {}, "full"},
      {"/opt/o/OmbrixStdV3", {"/elsewhere/libIEOmbrixV3.so"}, "full"},  // only the module's own folder
      {"/opt/o/vEXILtool", {"/opt/o/OmbrixStdV3"}, "other"},            // the prefix, in any case
      {"/opt/o/Vexi", {"/opt/o/OmbrixStdV3"}, "std"},                  // shorter than the prefix
  };
  for (const auto& c : cases) {
    // Existence is answered from the case's set of files, not from the disk.
    const auto exists = [&](const std::string& p) { return c.files.contains(p); };
    EXPECT_EQ(ChooseUpdateInfoUrl(c.module, a, exists), c.url) << c.module;
  }
  EXPECT_EQ(BuildUpdateAddresses().standaloneFile, "OmbrixStdV3");
  EXPECT_EQ(BuildUpdateAddresses().standalone.rfind("https://", 0), 0u);
}

// ---- Versions and the information file ----

TEST(AutoUpdate, VersionsAndInformationFiles) {
  EXPECT_EQ(ParseVersion("3.0.1"), (std::vector<uint32_t>{3, 0, 1}));
  // Refused: empty parts, letters, five parts, a ten-digit part, a suffix and a leading space.
  for (const char* bad : {"", "3.", ".3", "3..1", "a", "1.2.3.4.5", "1234567890", "3.0-beta", " 3"})
    EXPECT_EQ(ParseVersion(bad), std::nullopt) << bad;
  // Missing parts count as zero, so 3.0 equals 3.0.0.0.
  EXPECT_EQ(CompareVersions({3, 0}, {3, 0, 0, 0}), 0);
  EXPECT_LT(CompareVersions({3, 0, 0, 9}, {3, 1}), 0);
  // Parts are compared as numbers from the left: 10 > 9 decides before 99 is looked at.
  EXPECT_GT(CompareVersions({10}, {9, 99}), 0);

  EXPECT_EQ(ParseUpdateInfo(Info("3.1")), (UpdateInfo{"3.1", "https://kestrova.example/ombrix/download"}));
  std::string problem;
  struct Case {
    std::string text;
    const char* problem;
  } bad[] = {
      {"", "the update information is not a JSON object"},
      {"[1]", "the update information is not a JSON object"},
      {"{\"version\":3,\"page\":\"https://a/\"}", "the update information has no valid version"},
      {"{\"version\":\"3\",\"page\":\"http://a/\"}", "the update information has no valid https release page"},
      {"{\"version\":\"3\",\"page\":\"https://a/ b\"}", "the update information has no valid https release page"},
      {"{\"version\":\"3\",\"page\":\"javascript:x\"}", "the update information has no valid https release page"},
      {"{\"version\":\"3\"}", "the update information has no valid https release page"},
      {std::string(kMaxUpdateInfoSize + 1, ' '), "the update information is too large"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(ParseUpdateInfo(c.text, &problem), std::nullopt) << c.text.substr(0, 60);
    EXPECT_EQ(problem, c.problem) << c.text.substr(0, 60);
  }
}

// ---- The client against a local HTTPS server ----

// One server for the suite: making its certificate takes a while.
class UpdateClient : public ::testing::Test {
 protected:
  // Allocated on the heap and held in statics, so one server with one certificate serves every
  // test in the suite.
  static void SetUpTestSuite() {
    dir_ = new vxtest::TempDir;
    std::filesystem::create_directory(dir_->File("files"));
    server_ = new taplin::test::HttpsTestServer(dir_->Path(), /*serveFiles=*/true);
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from.
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Running());
    Serve("newer.json", Info("99.0"));
    Serve("same.json", Info(BuildFileVersion()));
    Serve("malformed.json", "{\"version\": \"3.x\"");
    // The padding alone is kMaxUpdateInfoSize bytes, so the whole body exceeds the limit and the
    // fetch fails on size (see 1029).
    Serve("oversized.json", "{\"version\":\"99.0\",\"pad\":\"" + std::string(kMaxUpdateInfoSize, 'x') + "\"}");
    // Each .redirect file's body is the address it leads to: plain http on the server's other
    // port, or the https address of newer.json.
    Serve("to-http.redirect", "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + "/files/newer.json");
    Serve("to-https.redirect", Https("newer.json"));
  }
  void Serve(const std::string& name, const std::string& body) {
    std::ofstream(dir_->File("files/" + name), std::ios::binary) << body;
  }
  std::string Https(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(server_->HttpsPort()) + "/files/" + name;
  }
  // Trusting the test server's certificate, or with caFile "" only the system's certificates.
  UpdateCheckResult Check(const std::string& url, std::optional<std::string> caFile = std::nullopt) {
    // An empty caFile is passed as it is, so only the system's certificates are trusted.
    auto fetcher = NewCurlUpdateFetcher({caFile.value_or(server_->CertificatePath())});
    // Never cancelled: each check runs to its end.
    const std::atomic<bool> cancel{false};
    return CheckForUpdateAt(*fetcher, url, BuildFileVersion(), cancel);
  }
  size_t PlainExchanges() const {
    size_t n = 0;
    // Counts only the exchanges made without TLS.
    for (const auto& e : server_->Exchanges()) n += !e.tls;
    return n;
  }

  static inline vxtest::TempDir* dir_ = nullptr;
  static inline taplin::test::HttpsTestServer* server_ = nullptr;
};

TEST_F(UpdateClient, NewerSameMalformedOversizedAndMissing) {
  auto r = Check(Https("newer.json"));
  EXPECT_EQ(r.status, UpdateCheckStatus::UpdateAvailable) << r.error;
  EXPECT_EQ(r.info.version, "99.0");
  EXPECT_EQ(Check(Https("same.json")).status, UpdateCheckStatus::NoUpdate);
  r = Check(Https("malformed.json"));
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  EXPECT_EQ(r.error, "the update information is not a JSON object");
  r = Check(Https("oversized.json"));
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  // The fetched body is over the limit, so the fetch fails with this size message instead of the
  // parser's.
  EXPECT_EQ(r.error, "the update information is larger than 65536 bytes");
  r = Check(Https("missing.json"));
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  EXPECT_EQ(r.error, "the update server answered with status 404");
  EXPECT_EQ(Check(Https("to-https.redirect")).status, UpdateCheckStatus::UpdateAvailable);
}

TEST_F(UpdateClient, PlainHttpIsRefusedEvenAfterARedirect) {
  auto r = Check("http://127.0.0.1:" + std::to_string(server_->HttpPort()) + "/files/newer.json");
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  EXPECT_NE(r.error.find("only https"), std::string::npos) << r.error;
  r = Check(Https("to-http.redirect"));
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  // The count is zero even for the first check's direct http address, so it was refused before any
  // connection was made.
  EXPECT_EQ(PlainExchanges(), 0u);  // nothing ever went over plain http
}

TEST_F(UpdateClient, TheCertificateAndTheHostAreVerified) {
  // Not trusted: no certificate vouches for the test server.
  auto r = Check(Https("newer.json"), "");
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  // Trusted, but asked for as "localhost": the certificate is for 127.0.0.1 only.
  r = Check("https://localhost:" + std::to_string(server_->HttpsPort()) + "/files/newer.json");
  // The certificate does not match the host name, so the check fails with an error.
  EXPECT_EQ(r.status, UpdateCheckStatus::Failed);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(UpdateClient, TheModuleChecksOnItsWorkerAndReportsOnTheGuiThread) {
  auto dispatcher = std::make_shared<QueueDispatcher>();
  // There is no random source here. Only the manual CheckForUpdate is used.
  TAutoUpdateDataModule module({NewCurlUpdateFetcher({server_->CertificatePath()}), nullptr, dir_->File("lock"),
                                Https("newer.json"), "3.0.0.0"});
  std::vector<UpdateCheckResult> reports;
  module.SetHooks({dispatcher, nullptr, [&](const UpdateCheckResult& r) { reports.push_back(r); }, nullptr, nullptr});
  module.CheckForUpdate();
  // Checking holds from the call until the dispatcher runs the posted result.
  EXPECT_TRUE(module.Checking());
  ASSERT_TRUE(dispatcher->RunOne());
  EXPECT_FALSE(module.Checking());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, UpdateCheckStatus::UpdateAvailable) << reports[0].error;
}

}  // namespace
}  // namespace cv
