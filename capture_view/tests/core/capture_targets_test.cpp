/*
 * Checks how capture targets are chosen, started and remembered: the text form of the
 * recent-program list, the argv built for a program or desktop entry, and TCaptureControls driven
 * through fake UI, process-watch and launcher objects. The fixture wires one view manager, view
 * core and recording controller together, so each test reads the Start and Stop calls the controls
 * make, in order. The fakes only record what they are told. The watch reads the fixture's running_
 * flag through a pointer, so a test flips that flag to end a watched process. The last test runs
 * the real pidfd watch on a forked child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "GridFixture.h"
#include "cv/CaptureTargets.h"
#include "plat/Settings.h"
#include "vxtest/TempDir.h"

namespace cv {
namespace {

using test::FakeGrid;
using test::StoreScope;

// ---- The process list text ----

TEST(ProcessMRU, SplitJoinTable) {
  // Each row pairs a stored text with the entries it must split into, and gives the reason shown
  // when the row fails. The rows cover the plain comma form and the quoted form, so both kinds of
  // stored text read back.
  struct Case {
    const char* text;
    std::vector<std::string> entries;
    const char* why;
  } cases[] = {
      {"", {}, "empty"},
      {"/a,/b,,/c,", {"/a", "/b", "/c"}, "old text: split at commas, empty pieces dropped"},
      {"\"/x/a,b\",/c", {"/x/a,b", "/c"}, "a quoted path holds its comma"},
      {"\"/q\"\"uote\"", {"/q\"uote"}, "a doubled quote is one quote"},
      {"/a\"b,/c", {"/a\"b", "/c"}, "old text with a quote inside a path reads as before"},
      {"\"unclosed,/c", {"\"unclosed", "/c"}, "a quote that does not close is plain text"},
  };
  // Every row is checked, so one bad row does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(SplitProcessList(c.text), c.entries) << c.why;
  const std::vector<std::string> paths = {"/usr/bin/curl", "/home/u/a,b", "/home/u/say \"hi\"", "/x"};
  // A path with a comma or a quote is wrapped in quotes, and each inner quote is doubled. A plain
  // path is written bare. The next line shows that splitting the joined text gives back the same
  // four paths.
  EXPECT_EQ(JoinProcessList(paths), "/usr/bin/curl,\"/home/u/a,b\",\"/home/u/say \"\"hi\"\"\",/x");
  EXPECT_EQ(SplitProcessList(JoinProcessList(paths)), paths);
}

// The list keeps at most fifteen entries, newest first. Adding a path that matches an entry
// without regard to case moves that entry to the front, and adds no second copy.
TEST(ProcessMRU, MoveToFrontWithoutCaseAndKeepFifteen) {
  std::string text;
  // Sixteen adds push /p/prog1 out, leaving prog16 at the front and prog2 at the back.
  for (int i = 1; i <= 16; ++i) text = AddToProcessMRU(text, "/p/prog" + std::to_string(i));
  auto entries = SplitProcessList(text);
  ASSERT_EQ(entries.size(), 15u) << "the sixteenth pushes the oldest out";
  EXPECT_EQ(entries.front(), "/p/prog16");
  EXPECT_EQ(entries.back(), "/p/prog2");
  // The upper-case spelling matches /p/prog5. The front entry keeps the spelling already stored,
  // not the one just added.
  text = AddToProcessMRU(text, "/P/PROG5");
  entries = SplitProcessList(text);
  EXPECT_EQ(entries.size(), 15u) << "no duplicate";
  EXPECT_EQ(entries.front(), "/p/prog5") << "moved to the top as listed";
  // A new path with a comma still goes in front as a single entry, because joining quotes it.
  EXPECT_EQ(SplitProcessList(AddToProcessMRU("/a", "/b,c")), (std::vector<std::string>{"/b,c", "/a"}));
}

// The Exec line is split on blanks with quotes honoured, and the %U field code is dropped. The
// rest, shell separators included, comes back as plain argv words, so nothing is passed through a
// shell.
TEST(ProcessMRU, DesktopEntriesStartTheirExecProgramWithoutAShell) {
  vxtest::TempDir dir;
  const std::string entry = dir.File("tool.desktop");
  std::ofstream(entry)
      << "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"/opt/my tool/run\" --new %U; rm -rf /\n";
  EXPECT_EQ(ProgramArgvFor(entry), (std::vector<std::string>{"/opt/my tool/run", "--new", ";", "rm", "-rf", "/"}))
      << "separators of a shell are plain arguments";
  std::ofstream(dir.File("bad.desktop")) << "[Desktop Entry]\nType=Link\nURL=http://x/\n";
  // An entry of a type other than Application gives no argv at all.
  EXPECT_FALSE(ProgramArgvFor(dir.File("bad.desktop")));
  // A path that is not a desktop entry is its own one-word argv.
  EXPECT_EQ(ProgramArgvFor("/usr/bin/curl"), (std::vector<std::string>{"/usr/bin/curl"}));
}

// ---- The controls ----

class FakeUi : public ICaptureControlsUi {
 public:
  // Keeps only the latest check-mark call, so tests see the item and reopen index last set.
  void TargetItemChecked(TargetItem item, int index) override {
    checked = item;
    reopenIndex = index;
  }
  void SetCheckProcessTimerEnabled(bool enabled) override { timer = enabled; }
  void RebuildReopenMenu(const std::vector<std::string>& entries) override { reopen = entries; }
  void SelectProcessCaptionChanged(const std::string& caption) override { selectCaption = caption; }
  void ErrorBox(const std::string& text) override { errors.push_back(text); }
  // Begin and End move the counter up and down; a balanced wait leaves it at zero.
  void BeginWaitOperation() override { ++waitDepth; }
  void EndWaitOperation() override { --waitDepth; }

  TargetItem checked = TargetItem::CurrentSession;
  int reopenIndex = -1;
  bool timer = false;
  std::vector<std::string> reopen, errors;
  std::string selectCaption;
  int waitDepth = 0;
};

// The running state comes from a flag the fixture owns. The test can change it after the watch
// itself has been handed to the controls.
class FakeWatch : public IProcessWatch {
 public:
  explicit FakeWatch(bool* running) : running_(running) {}
  void Watch(int32_t pid) override { watched = pid; }
  void Unwatch() override { watched = 0; }
  // The pointer must outlive the watch; the fixture's running_ member does.
  bool Running() override { return *running_; }
  int32_t watched = 0;

 private:
  bool* running_;
};

class FakeStarter : public IProgramStarter {
 public:
  // Records the argv and runs onStart before deciding to fail. A test can therefore inspect the
  // controller calls at the moment of starting, whether or not the start succeeds.
  std::optional<int32_t> StartCaptured(std::span<const std::string> argv, std::string& whyNot) override {
    started.emplace_back(argv.begin(), argv.end());
    if (onStart) onStart();
    if (fail) {
      // On failure, the reason goes out through whyNot with no pid, as a real launcher would
      // report it.
      whyNot = "cannot start " + argv[0] + ": No such file or directory";
      return std::nullopt;
    }
    // Every successful start hands back the same pid, 4242 unless a test changes it.
    return nextPid;
  }
  std::vector<std::vector<std::string>> started;
  std::function<void()> onStart;  // what the program would see as it starts
  bool fail = false;
  int32_t nextPid = 4242;
};

class CaptureControlsTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members are built, so view_, manager_ and running_ already
  // exist here.
  CaptureControlsTest() {
    // The view is registered before its buttons are set from the manager's capture state.
    manager_.RegisterView(&view_);
    view_.SetCaptureButtons(manager_.IsCapturing());  // as the frame does when it is made
    // Every pid counts as a running process for the manager, so only the fake watch decides when a
    // process ends.
    manager_.SetProcessRunningTest([](int32_t) { return true; });
    manager_.SetCaptureController(scope_.controller);
    auto watch = std::make_unique<FakeWatch>(&running_);
    // A raw pointer is kept before the unique_ptr moves into the controls, which then own the
    // watch.
    watch_ = watch.get();
    controls_.SetProcessWatch(std::move(watch));
  }
  // The view is unregistered before the members are destroyed, so the manager holds no pointer to
  // a dead view.
  ~CaptureControlsTest() override { manager_.UnregisterView(&view_); }

  std::vector<std::string> Calls() const { return scope_.controller->calls; }

  // A controller that records its calls over the scope's store.
  struct RecordingScope : StoreScope {
    // The base scope's store is reused, so a request added through the scope is visible to this
    // recorder too.
    RecordingScope() {
      controller = vx::MakeRef<Recorder>();
      controller->store = StoreScope::controller->store;
      wi::SetOmbrixType(controller);
    }
    struct Recorder : test::StoreController {
      void Start(int32_t owner) override { calls.push_back("Start " + std::to_string(owner)); }
      void Stop(int32_t owner) override { calls.push_back("Stop " + std::to_string(owner)); }
      std::vector<std::string> calls;
    };
    // This member hides StoreScope::controller. Calls() and the tests read the recorder through
    // it.
    Ref<Recorder> controller;
  };

  // Members are built in declaration order: the scope before the view that uses scope_.Setup(),
  // and the view, manager, UI and starter before controls_, which refers to them.
  RecordingScope scope_;
  FakeGrid grid_;
  THttpViewManager manager_;
  THttpViewCore view_{grid_, manager_, scope_.Setup()};
  FakeUi ui_;
  FakeStarter starter_;
  TCaptureControls controls_{view_, manager_, ui_, Edition::StandAlone, &starter_};
  bool running_ = true;
  FakeWatch* watch_ = nullptr;
};

TEST_F(CaptureControlsTest, StartsWithTheCurrentSessionAndLogsUntilPaused) {
  EXPECT_EQ(controls_.CaptureTarget(), wi::CURRENT_SESSION);
  EXPECT_TRUE(controls_.CaptureIsSession());
  EXPECT_FALSE(controls_.GetIsLogging()) << "stopped at start";
  controls_.StartCapture();
  // The recorder logs the owner id passed to each Start and Stop. Here the session target is
  // started once.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start -20"}));
  EXPECT_TRUE(controls_.GetIsLogging());
  EXPECT_FALSE(ui_.timer) << "no process watch for a session";
  EXPECT_EQ(ui_.waitDepth, 0);
  // Pause only turns logging off and on; the capture itself keeps running.
  controls_.Pause(true);
  EXPECT_FALSE(controls_.GetIsLogging());
  EXPECT_TRUE(manager_.IsCapturing()) << "Pause keeps the capture state";
  controls_.Pause(false);
  EXPECT_TRUE(controls_.GetIsLogging());
}

TEST_F(CaptureControlsTest, AllSessionsWhileCapturingTheSessionRestartsWithIt) {
  controls_.StartCapture();
  controls_.SelectAllSessions();
  // Changing the target while capturing stops the old owner and starts the new one, in that order.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start -20", "Stop -20", "Start -19"}));
  EXPECT_EQ(ui_.checked, TargetItem::AllSessions);
  EXPECT_EQ(controls_.CaptureTarget(), wi::ALL_SESSIONS);
  EXPECT_TRUE(manager_.IsCapturing());
}

TEST_F(CaptureControlsTest, ACapturedProcessThatEndsFallsBackToTheSession) {
  controls_.RunningProcessChosen(777, "/usr/bin/curl");
  // The caption shows the program's base name with the pid in brackets.
  EXPECT_EQ(ui_.selectCaption, "Select a Process...(curl[777])");
  EXPECT_EQ(ui_.checked, TargetItem::SelectRunningProcess);
  EXPECT_TRUE(ui_.timer);
  EXPECT_EQ(watch_->watched, 777);
  // Each timer tick asks the watch whether the process still runs. While it does, nothing changes.
  controls_.OnCheckProcessValidTimer();
  EXPECT_TRUE(manager_.IsCapturing()) << "still running";
  running_ = false;
  // Once the watch reports the end, the tick stops the capture, turns the timer off and falls back
  // to the current session. The check mark is left on the chosen item.
  controls_.OnCheckProcessValidTimer();
  EXPECT_FALSE(manager_.IsCapturing());
  EXPECT_FALSE(ui_.timer);
  EXPECT_EQ(controls_.CaptureTarget(), wi::CURRENT_SESSION);
  EXPECT_TRUE(controls_.CaptureIsSession());
  EXPECT_EQ(ui_.checked, TargetItem::SelectRunningProcess) << "check marks stay";
  controls_.StartCapture();
  EXPECT_EQ(Calls().back(), "Start -20") << "the next Start captures the session";
}

TEST_F(CaptureControlsTest, NewProcessStartsTheProgramAndListsIt) {
  vxtest::TempDir dir;
  // A program name with a comma checks that the entry survives the reopen list whole.
  const std::string program = dir.File("a,b");
  std::ofstream(program) << "";
  EXPECT_TRUE(controls_.NewProcess(program));
  ASSERT_EQ(starter_.started.size(), 1u);
  EXPECT_EQ(starter_.started[0], std::vector<std::string>{program});
  EXPECT_EQ(controls_.CaptureTarget(), 4242);
  EXPECT_FALSE(controls_.CaptureIsSession());
  EXPECT_EQ(ui_.reopen, std::vector<std::string>{program});
  EXPECT_EQ(ui_.checked, TargetItem::NewProcess);

  EXPECT_TRUE(controls_.ReopenProcess(0));
  EXPECT_EQ(ui_.checked, TargetItem::ReopenProcess);
  // Reopening checks that the file exists before starting it; a missing file gives the error box
  // and no start.
  std::filesystem::remove(program);
  EXPECT_FALSE(controls_.ReopenProcess(0));
  EXPECT_EQ(ui_.errors, std::vector<std::string>{"Can't find File\"" + program + "\"."});

  // A failing launcher puts its reason on a second line under the usual text. The target stays as
  // it was, yet the path is still listed first.
  starter_.fail = true;
  const auto before = controls_.CaptureTarget();
  EXPECT_FALSE(controls_.NewProcess("/no/such/program"));
  EXPECT_EQ(ui_.errors.back(),
            "Can't find File\"/no/such/program\".\ncannot start /no/such/program: No such file or directory")
      << "the launcher's reason below the box's text";
  EXPECT_EQ(controls_.CaptureTarget(), before) << "a failed start leaves the target";
  EXPECT_EQ(controls_.ProcessListEntries().front(), "/no/such/program") << "listed as chosen";

  // A script's start shows nothing: the failure is the caller's to report.
  const size_t boxes = ui_.errors.size();
  // With TargetItem::None the failure is only returned in the outcome, and no error box is shown.
  const AttachOutcome outcome = controls_.AttachNewProcess(TargetItem::None, "/no/such/other");
  EXPECT_FALSE(outcome.started);
  EXPECT_TRUE(outcome.error.starts_with("Can't find File\"/no/such/other\".")) << outcome.error;
  EXPECT_EQ(ui_.errors.size(), boxes) << "no error box";
}

// The capture under way stops before the program starts (a quick program's first requests must not
// meet the queue closed by that stop); a program that does not start leaves the capture as it was.
TEST_F(CaptureControlsTest, NewProcessStopsTheCaptureUnderWayBeforeTheProgramStarts) {
  vxtest::TempDir dir;
  const std::string program = dir.File("quick");
  std::ofstream(program) << "";
  std::vector<std::string> callsAtStart;
  // Snapshots the recorded calls when the starter runs, to prove the running capture was stopped
  // first.
  starter_.onStart = [&] { callsAtStart = Calls(); };
  controls_.StartCapture();
  EXPECT_TRUE(controls_.NewProcess(program));
  EXPECT_EQ(callsAtStart, (std::vector<std::string>{"Start -20", "Stop -20"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start -20", "Stop -20", "Start 4242"}));

  starter_.fail = true;
  // When the start fails, the last recorded call stays Start 4242: the earlier capture is kept
  // running.
  EXPECT_FALSE(controls_.NewProcess(program));
  EXPECT_EQ(Calls().back(), "Start 4242") << "the capture before goes on";
  EXPECT_TRUE(manager_.IsCapturing());
  controls_.Stop();
  const size_t calls = Calls().size();
  // With no capture running, a failed start makes no controller calls at all.
  EXPECT_FALSE(controls_.NewProcess(program));
  EXPECT_EQ(Calls().size(), calls) << "a stopped capture stays stopped";
  EXPECT_FALSE(manager_.IsCapturing());
}

TEST_F(CaptureControlsTest, WithoutALauncherNothingStartsAndTheReasonIsGiven) {
  // Without a starter, the controls cannot start programs. AttachNewProcess then explains why
  // instead of calling anything.
  TCaptureControls none{view_, manager_, ui_, Edition::AddOn, /*starter=*/nullptr};
  EXPECT_FALSE(none.CanStartPrograms());
  EXPECT_TRUE(controls_.CanStartPrograms());
  const AttachOutcome outcome = none.AttachNewProcess(TargetItem::NewProcess, "/usr/bin/curl");
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.error, "Can't find File\"/usr/bin/curl\".\nthis edition starts no programs under capture");
  EXPECT_TRUE(starter_.started.empty());
}

TEST_F(CaptureControlsTest, ClearDuringCaptureEmptiesEverythingAndCaptureGoesOn) {
  controls_.StartCapture();
  // The first request is flushed into the engine and the second waits in the to-do queue, so Clear
  // must empty both places.
  auto request = scope_.Add();
  view_.DoReceivedRequest(request);
  view_.FlushTodoRequests();
  view_.DoReceivedRequest(scope_.Add());
  ASSERT_EQ(view_.Engine().RequestCount(), 1);
  ASSERT_EQ(view_.TodoCount(), 1u);
  controls_.Clear();
  EXPECT_EQ(view_.Engine().RequestCount(), 0);
  EXPECT_EQ(view_.TodoCount(), 0u);
  // Clear also empties the shared store and the process info list, yet the capture goes on.
  EXPECT_FALSE(scope_.controller->store->Find(request->GetObjGUID())) << "the request store is empty";
  EXPECT_EQ(wi::ProcessInfoMgr()->GetCount(), 0);
  EXPECT_TRUE(manager_.IsCapturing());
}

TEST_F(CaptureControlsTest, TheProcessListIsStoredInTheCommonSection) {
  vxtest::TempDir dir;
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.Path());
  ViewSettings settings(store, Edition::StandAlone);
  // A false result from WriteCommon is what the test expects; the old comma-only text is seeded
  // first.
  ASSERT_FALSE(settings.WriteCommon(kProcessesMRUValue, "/old/a,/old/b"));
  controls_.LoadSettings(settings);
  EXPECT_EQ(ui_.reopen, (std::vector<std::string>{"/old/a", "/old/b"}));
  controls_.SetProcessList(AddToProcessMRU(controls_.ProcessList(), "/new/x,y"));
  ASSERT_FALSE(controls_.SaveSettings(settings));
  // The new entry goes in front, quoted because of its comma, and the older entries follow bare.
  EXPECT_EQ(settings.ReadCommon(kProcessesMRUValue), "\"/new/x,y\",/old/a,/old/b");
}

// The real watch: a pidfd of a child that ends.
TEST(PidfdProcessWatch, SeesTheEndOfAProcess) {
  // The child waits in pause() until it is killed, so its end is under the test's control.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto watch = NewPidfdProcessWatch();
  watch->Watch(child);
  EXPECT_TRUE(watch->Running());
  ::kill(child, SIGKILL);
  bool ended = false;
  // Polls up to 200 times at 5 ms apart, about one second in all, for the watch to see the end.
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = !watch->Running();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is only a zombie here, since waitpid has not run yet.
  EXPECT_TRUE(ended) << "seen before the child is reaped";
  ::waitpid(child, nullptr, 0);
  // Once waitpid has reaped the child, watching the same pid again reports it as not running.
  watch->Watch(child);
  EXPECT_FALSE(watch->Running()) << "a reaped id";
}

}  // namespace
}  // namespace cv
