/*
 * Switches what the capture view records: the current session, all sessions, a running process, or
 * a program started under capture. It also keeps the list of recently started programs.
 * TCaptureControls drives the view manager's start and stop, the UI's wait notices, and a process
 * watch. A timer polls that watch and falls back to the current session once the watched process
 * ends. The recent list is comma-separated text with quoting, stored as the COMMON section's
 * "ProcessesMRU" value through ViewSettings.
 */
#include "cv/CaptureTargets.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cv/HttpView.h"
#include "cv/OpenWith.h"
#include "cv/ViewManager.h"
#include "vx/Format.h"
#include "wi/OmbrixType.h"
#include "wi/RequestGroups.h"

namespace cv {
namespace {

// Folds only ASCII A to Z; other bytes compare exactly.
bool SameText(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

// An empty path counts as missing without calling access.
bool FileExists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

std::string FileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ends the wait operation also when the work raises.
class WaitScope {
 public:
  // When inactive, no wait operation is begun or ended.
  WaitScope(ICaptureControlsUi& ui, bool active) : ui_(ui), active_(active) {
    if (active_) ui_.BeginWaitOperation();
  }
  ~WaitScope() {
    if (active_) ui_.EndWaitOperation();
  }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  ICaptureControlsUi& ui_;
  bool active_;
};

// pid_ 0 means nothing is watched, and Running then answers true. If pidfd_open fails for a reason
// other than ESRCH, Running falls back to kill(pid, 0), where EPERM still means the process
// exists.
class PidfdProcessWatch : public IProcessWatch {
 public:
  ~PidfdProcessWatch() override { Unwatch(); }
  void Watch(int32_t pid) override {
    Unwatch();
    pid_ = pid;
    fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH from pidfd_open means the process had already ended when the watch began.
    gone_ = fd_ < 0 && errno == ESRCH;
  }
  void Unwatch() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pid_ = 0;
    gone_ = false;
  }
  bool Running() override {
    if (pid_ <= 0) return true;
    if (gone_) return false;
    if (fd_ >= 0) {
      // Readable once the process ended (also while it waits to be reaped).
      pollfd p{fd_, POLLIN, 0};
      // Zero timeout, so the check never blocks.
      return ::poll(&p, 1, 0) == 0;
    }
    return ::kill(pid_, 0) == 0 || errno == EPERM;
  }

 private:
  int32_t pid_ = 0;
  int fd_ = -1;
  bool gone_ = false;
};

}  // namespace

// ---- The process list text ---------------------------------------------------------------------

std::vector<std::string> SplitProcessList(std::string_view text) {
  // Quoted entries may hold commas, and "" inside quotes is one quote; empty entries are dropped.
  // For example, a,"b,c","""" gives a, b,c and a single quote character.
  std::vector<std::string> entries;
  size_t i = 0;
  // The <= reads an entry after the last comma. Empty text makes one pass that adds nothing and
  // yields an empty list.
  while (i <= text.size()) {
    std::string entry;
    if (i < text.size() && text[i] == '"') {
      // A quoted entry: up to the closing quote, "" standing for one quote.
      size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '"') {
          if (j + 1 < text.size() && text[j + 1] == '"') {
            entry += '"';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        entry += text[j++];
      }
      // A quoted entry counts only if a comma or the end follows the closing quote. "a"b,c is read
      // as written, giving "a"b and c.
      if (closed && (j == text.size() || text[j] == ',')) {
        if (!entry.empty()) entries.push_back(std::move(entry));
        i = j + 1;
        continue;
      }
      entry.clear();  // not a quoted entry after all: read as written
    }
    size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > i) entries.emplace_back(text.substr(i, comma - i));
    i = comma + 1;
  }
  return entries;
}

// Inverse of SplitProcessList. Empty entries are skipped, and entries with a comma or quote are
// quoted with quotes doubled, so {a, b"c} gives a,"b""c".
std::string JoinProcessList(std::span<const std::string> entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (entry.empty()) continue;
    if (!text.empty()) text += ',';
    if (entry.find_first_of(",\"") == std::string::npos) {
      text += entry;
      continue;
    }
    text += '"';
    for (char c : entry) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// An existing entry matching in any case moves to the front and keeps its stored spelling, so
// "x,y,z" plus "Y" gives "y,x,z". A new non-empty path is put first, and the list is cut to
// kMaxProcessMRU.
std::string AddToProcessMRU(std::string_view text, std::string_view path) {
  auto entries = SplitProcessList(text);
  auto found = std::ranges::find_if(entries, [&](const std::string& e) { return SameText(e, path); });
  if (found != entries.end()) {
    std::rotate(entries.begin(), found, found + 1);
  } else if (!path.empty()) {
    entries.insert(entries.begin(), std::string(path));
  }
  if (entries.size() > kMaxProcessMRU) entries.resize(kMaxProcessMRU);
  return JoinProcessList(entries);
}

// A .desktop file (any case) is launched through its parsed entry; any other non-empty path is the
// program itself with no arguments.
std::optional<std::vector<std::string>> ProgramArgvFor(const std::string& path) {
  if (!EndsWithNoCase(path, ".desktop")) {
    if (path.empty()) return std::nullopt;
    return std::vector<std::string>{path};
  }
  auto app = ReadDesktopFile(path);
  if (!app) return std::nullopt;
  return BuildLaunchArgv(*app);
}

std::unique_ptr<IProcessWatch> NewPidfdProcessWatch() { return std::make_unique<PidfdProcessWatch>(); }

// ---- TCaptureControls ----------------------------------------------------------------------------

TCaptureControls::TCaptureControls(THttpViewCore& view, THttpViewManager& manager, ICaptureControlsUi& ui,
                                   Edition edition, IProgramStarter* starter)
    : view_(view),
      manager_(manager),
      ui_(ui),
      edition_(edition),
      starter_(starter),
      watch_(NewPidfdProcessWatch()),
      target_(wi::CURRENT_SESSION) {}

TCaptureControls::~TCaptureControls() = default;

void TCaptureControls::SetProcessWatch(std::unique_ptr<IProcessWatch> watch) { watch_ = std::move(watch); }

// Logging means neither the stop nor the pause button is down.
bool TCaptureControls::GetIsLogging() const { return !view_.StopDown() && !view_.PauseDown(); }

// The wait notice ends before the watch is set up. Process targets are watched with the check
// timer on, while session targets are unwatched with the timer off.
void TCaptureControls::StartCapture() {
  {
    WaitScope wait(ui_, edition_ == Edition::StandAlone);
    manager_.StartCapture(target_, isSession_);
    if (edition_ == Edition::StandAlone) ui_.GroupByProcessIfByWebPage();
  }
  if (!isSession_) {
    watch_->Watch(target_);
  } else {
    watch_->Unwatch();
  }
  ui_.SetCheckProcessTimerEnabled(!isSession_);
}

// The timer is stopped and the watch dropped before the capture stops, so the timer does not test
// the stopped target.
void TCaptureControls::Stop() {
  view_.FlushTodoRequests();
  ui_.SetCheckProcessTimerEnabled(false);
  watch_->Unwatch();
  WaitScope wait(ui_, edition_ == Edition::StandAlone);
  manager_.StopCapture();
}

void TCaptureControls::Pause(bool down) {
  view_.SetPauseButton(down);
  // What came before the button went down still shows.
  view_.FlushTodoRequests();
}

// Restart's destructor turns the grid timer back on even if a clearing step throws.
void TCaptureControls::Clear() {
  view_.SetGridTimerEnabled(false);
  struct Restart {
    THttpViewCore& view;
    ~Restart() { view.SetGridTimerEnabled(true); }
  } restart{view_};
  manager_.ClearAll();
  view_.ClearTodoRequests();
  wi::ResetWebPages();
  if (auto processes = wi::ProcessInfoMgr()) processes->Clear();
}

void TCaptureControls::Check(TargetItem item, int reopenIndex) {
  checked_ = item;
  ui_.TargetItemChecked(item, reopenIndex);
}

// Always restarts the capture, even when the target is unchanged.
void TCaptureControls::SetCaptureTarget(int32_t target, TargetItem item, bool isSession, int reopenIndex) {
  Check(item, reopenIndex);
  target_ = target;
  isSession_ = isSession;
  Stop();
  StartCapture();
}

void TCaptureControls::SelectCurrentSession() {
  SetCaptureTarget(wi::CURRENT_SESSION, TargetItem::CurrentSession, true);
}

void TCaptureControls::SelectAllSessions() { SetCaptureTarget(wi::ALL_SESSIONS, TargetItem::AllSessions, true); }

// The menu is rebuilt even on failure, because AttachNewProcess has already added the path to the
// list.
bool TCaptureControls::NewProcess(const std::string& path) {
  const AttachOutcome outcome = AttachNewProcess(TargetItem::NewProcess, path);
  ui_.RebuildReopenMenu(ProcessListEntries());
  if (!outcome.started) ui_.ErrorBox(outcome.error);
  return outcome.started;
}

// An out-of-range index returns false with no message; a missing file gets an error box.
bool TCaptureControls::ReopenProcess(int index) {
  const auto entries = ProcessListEntries();
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) return false;
  const std::string& path = entries[static_cast<size_t>(index)];
  if (!FileExists(path)) {
    ui_.ErrorBox(vx::Format(kCantFindFileText, path));
    return false;
  }
  // The reopened program moves to the front of the list, so its menu index becomes 0.
  const AttachOutcome outcome = AttachNewProcess(TargetItem::ReopenProcess, path, 0);
  if (!outcome.started) ui_.ErrorBox(outcome.error);
  return outcome.started;
}

void TCaptureControls::RunningProcessChosen(int32_t pid, const std::string& imageName) {
  ui_.SelectProcessCaptionChanged(vx::Format(kSelectProcessCaption, FileNameOf(imageName), pid));
  SetCaptureTarget(pid, TargetItem::SelectRunningProcess, false);
}

// The path joins the recent list before the start is tried, so it stays listed even when nothing
// starts.
AttachOutcome TCaptureControls::AttachNewProcess(TargetItem item, const std::string& path, int reopenIndex) {
  auto argv = ProgramArgvFor(path);
  processList_ = AddToProcessMRU(processList_, path);
  // One wait notice for the whole switch, shown before the program starts. Showing it runs the event
  // loop once; after the start that would hand the program's first notifications to the views while
  // they still show the capture stopped, and they would be lost for them (the stop and the start
  // below show no notice of their own inside this one).
  WaitScope wait(ui_, edition_ == Edition::StandAlone && starter_ && argv);
  std::optional<int32_t> pid;
  std::string whyNot;
  if (!starter_)
    whyNot = "this edition starts no programs under capture";
  else if (argv) {
    // The running capture stops before the program starts, not after: its stop closes the capture
    // queue, and the program's first requests would be lost in that gap. When nothing starts, the
    // capture goes on as it was.
    const bool wasCapturing = manager_.IsCapturing();
    Stop();
    pid = starter_->StartCaptured(*argv, whyNot);
    // The old capture is resumed only if it was running before; the target is unchanged since
    // SetCaptureTarget was not reached.
    if (!pid && wasCapturing) StartCapture();
  }
  if (!pid) {
    // The message is kCantFindFileText for the path, followed on a new line by the starter's
    // reason when it gave one.
    AttachOutcome failed{false, vx::Format(kCantFindFileText, path)};
    if (!whyNot.empty()) failed.error += "\n" + whyNot;
    return failed;
  }
  // The started program is listed first in the reopen list now.
  if (item == TargetItem::ReopenProcess) reopenIndex = 0;
  SetCaptureTarget(*pid, item, false, reopenIndex);
  return {true, {}};
}

// Only process targets are checked. On exit the capture is left stopped, with the current session
// set as the target for the next StartCapture.
void TCaptureControls::OnCheckProcessValidTimer() {
  if (isSession_ || watch_->Running()) return;
  const int32_t ended = target_;
  Stop();
  target_ = wi::CURRENT_SESSION;
  isSession_ = true;
  // A program started here that could not run is told apart from one that ran and ended.
  if (starter_) starter_->ProgramEnded(ended);
}

// Split then join normalizes the text, so a,,"b" is stored as a,b.
void TCaptureControls::SetProcessList(std::string text) {
  processList_ = JoinProcessList(SplitProcessList(text));
  ui_.RebuildReopenMenu(ProcessListEntries());
}

void TCaptureControls::LoadSettings(const ViewSettings& settings) {
  // A missing value gives an empty list.
  SetProcessList(settings.ReadCommon(kProcessesMRUValue).value_or(std::string()));
}

std::error_code TCaptureControls::SaveSettings(ViewSettings& settings) const {
  return settings.WriteCommon(kProcessesMRUValue, processList_);
}

}  // namespace cv
