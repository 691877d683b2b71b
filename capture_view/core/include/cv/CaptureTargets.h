// What the capture view captures and its capture controls, without a display: the target (the
// current session, all sessions, a started program, a running process), Start, Stop, Pause, Clear,
// the watch on a captured process, and the list of recently started programs ("ProcessesMRU").
// The Qt toolbar only shows this state; automation and console mode drive it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cv/ViewSettings.h"

namespace cv {

class THttpViewCore;
class THttpViewManager;

inline constexpr size_t kMaxProcessMRU = 15;
inline constexpr int kCheckProcessValidInterval = 1000;  // milliseconds
inline constexpr char kCantFindFileText[] = "Can't find File\"%s\".";             // verbatim
inline constexpr char kSelectProcessCaption[] = "Select a Process...(%s[%d])";  // verbatim

// ---- The process list text ----
// Entries of the list text, newest first, empty ones dropped. An entry holding a comma or a double
// quote is written CSV-quoted ("a,b" as "\"a,b\"", a quote doubled); text written before quoting
// existed (plain comma-separated paths) reads as it always did.
std::vector<std::string> SplitProcessList(std::string_view text);
std::string JoinProcessList(std::span<const std::string> entries);
// The list with path at the front (moved there when listed, compared without ASCII case), at most
// kMaxProcessMRU entries.
std::string AddToProcessMRU(std::string_view text, std::string_view path);

// The argument list that starts a chosen program: a desktop entry (".desktop") starts its Exec
// program with the entry's fixed arguments (field codes dropped, never through a shell); any other
// path starts itself without arguments. Nothing for an unreadable entry or one that runs nothing.
std::optional<std::vector<std::string>> ProgramArgvFor(const std::string& path);

// ---- Seams ----
// Starts a program under capture (the program hands in its launcher: library preloaded, argument
// list, never a shell). The process id, or nothing with whyNot set to a sentence for the user (what
// failed and, where it is about a file, which one).
class IProgramStarter {
 public:
  virtual ~IProgramStarter() = default;
  virtual std::optional<int32_t> StartCaptured(std::span<const std::string> argv, std::string& whyNot) = 0;
  // The capture's watch saw the captured process with that id end: when the starter started it and
  // it could not run (the system could not load it), the starter tells the user. Nothing otherwise.
  virtual void ProgramEnded(int32_t /*pid*/) {}
};

// Watches one captured process. The default holds a pidfd of it, so a reused id is never taken for
// the process; where pidfds are missing it asks /proc.
class IProcessWatch {
 public:
  virtual ~IProcessWatch() = default;
  virtual void Watch(int32_t pid) = 0;
  virtual void Unwatch() = 0;
  // The watched process still runs (true while nothing is watched).
  virtual bool Running() = 0;
};
std::unique_ptr<IProcessWatch> NewPidfdProcessWatch();

enum class TargetItem { None, CurrentSession, AllSessions, NewProcess, ReopenProcess, SelectRunningProcess };

// What the toolbar shows of the controls (GUI thread).
class ICaptureControlsUi {
 public:
  virtual ~ICaptureControlsUi() = default;
  // The one checked target item (None: all unchecked); for ReopenProcess the entry's index.
  virtual void TargetItemChecked(TargetItem item, int reopenIndex) = 0;
  virtual void SetCheckProcessTimerEnabled(bool enabled) = 0;
  // Empties the "Reopen Process" submenu and fills it with one item per entry.
  virtual void RebuildReopenMenu(const std::vector<std::string>& entries) = 0;
  virtual void SelectProcessCaptionChanged(const std::string& caption) = 0;
  virtual void ErrorBox(const std::string& text) = 0;
  virtual void BeginWaitOperation() {}
  virtual void EndWaitOperation() {}
  // A live stand-alone capture has no web pages: grouping by WebPage becomes grouping by Process.
  virtual void GroupByProcessIfByWebPage() {}
};

// What AttachNewProcess did: the program started and is captured, or the text saying why not.
struct AttachOutcome {
  bool started = false;
  std::string error;  // "Can't find File"..."." and, when the launcher said more, its reason on a line below
};

class TCaptureControls {
 public:
  // starter: the program's launcher (borrowed, outlives the controls). The stand-alone program
  // always hands one in; the add-on has none (its Start has no menu of targets), and without one
  // CanStartPrograms is false and AttachNewProcess says so.
  TCaptureControls(THttpViewCore& view, THttpViewManager& manager, ICaptureControlsUi& ui, Edition edition,
                   IProgramStarter* starter);
  ~TCaptureControls();

  void SetProcessWatch(std::unique_ptr<IProcessWatch> watch);
  bool CanStartPrograms() const noexcept { return starter_ != nullptr; }

  int32_t CaptureTarget() const noexcept { return target_; }
  bool CaptureIsSession() const noexcept { return isSession_; }
  TargetItem CheckedItem() const noexcept { return checked_; }
  // Capture runs and is not paused (the start button down, the pause button up).
  bool GetIsLogging() const;

  // ---- Actions ----
  // Starts capture of the target; raises what the capture controller raises (the wait operation
  // ends all the same).
  void StartCapture();
  void Stop();
  // The pause button went down or up: what is queued goes into the grid; while down nothing more.
  void Pause(bool down);
  // Empties the grid, the queue, the page and process groups, the summary and the request store;
  // capture goes on.
  void Clear();

  // Checks item, keeps the target, then stops and starts capture again with it.
  void SetCaptureTarget(int32_t target, TargetItem item, bool isSession, int reopenIndex = -1);
  void SelectCurrentSession();
  void SelectAllSessions();
  // "New Process...": the chosen file; the error box when it cannot start.
  bool NewProcess(const std::string& path);
  // A "Reopen Process" entry: its file when it exists, else the error box.
  bool ReopenProcess(int index);
  // "Select a Running Process...": the picked process.
  void RunningProcessChosen(int32_t pid, const std::string& imageName);
  // Adds the path to the list, starts its program and captures it. Shows nothing: the menu items
  // show a failure in the error box, automation returns it to the script (a box would wait unseen
  // in a program started hidden).
  [[nodiscard]] AttachOutcome AttachNewProcess(TargetItem item, const std::string& path, int reopenIndex = -1);
  // The 1-second watch while a process is captured: when it ended, stop and fall back to the
  // current session (check marks and captions stay).
  void OnCheckProcessValidTimer();

  // ---- The process list ----
  const std::string& ProcessList() const noexcept { return processList_; }
  std::vector<std::string> ProcessListEntries() const { return SplitProcessList(processList_); }
  void SetProcessList(std::string text);
  void LoadSettings(const ViewSettings& settings);
  std::error_code SaveSettings(ViewSettings& settings) const;

 private:
  void Check(TargetItem item, int reopenIndex);

  THttpViewCore& view_;
  THttpViewManager& manager_;
  ICaptureControlsUi& ui_;
  Edition edition_;
  IProgramStarter* starter_ = nullptr;
  std::unique_ptr<IProcessWatch> watch_;
  int32_t target_;
  bool isSession_ = true;
  TargetItem checked_ = TargetItem::CurrentSession;
  std::string processList_;
};

}  // namespace cv
