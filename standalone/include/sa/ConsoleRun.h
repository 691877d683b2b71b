// Console mode's run: start the program of /p under capture, watch it through its pidfd, and once it
// ended stop capture (the queue and the intake are drained), move what is pending into the view,
// write the view's visible requests to /d in the /f format, and end. A program that ended with a
// non-zero status is named with its status (ProgramEnd), so a program that could not run is no
// silent empty capture.
//
// Without a display the run has no window at all: a view core over a grid presenter that only keeps
// rows (THeadlessGrid), and a main loop of its own (RunConsoleHeadless) in place of the GUI's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cv/HttpView.h"
#include "sa/ConsoleParams.h"
#include "sa/Launcher.h"
#include "wi/Request.h"

namespace sa {

class TwiStdOmbrixType;

// Writes the requests to the file in a /f format; raises (vx::Exception or std::exception) with a
// message a user can act on when it cannot.
using ConsoleWriter =
    std::function<void(const std::vector<vx::Ref<wi::IwiRequest>>& requests, const std::string& file, uint8_t format)>;

// The writer console mode uses: the logs and one-way exports (cv::ExportRequests) and, for the
// spreadsheet, HTML and text formats, the request grid's export of every request in default columns.
void WriteConsoleOutput(const std::vector<vx::Ref<wi::IwiRequest>>& requests, const std::string& file,
                        uint8_t format);

// Writes the requests under a new name when the file could not be written: the first free
// "<stem>-<n><extension>" beside it (n from 1), else a new file in the user's private temporary
// folder. The name written, or nothing when no writing succeeded.
std::optional<std::string> WriteUnderNewName(const ConsoleWriter& writer,
                                             const std::vector<vx::Ref<wi::IwiRequest>>& requests,
                                             const std::string& file, uint8_t format);

// One unattended run. GUI thread (or the headless loop's thread) only.
class TConsoleRun {
 public:
  struct Parts {
    TwiStdOmbrixType* Controller = nullptr;
    cv::THttpViewManager* Views = nullptr;
    cv::THttpViewCore* View = nullptr;
    ConsoleWriter Writer;     // empty: WriteConsoleOutput
    LaunchOptions Launch;     // how the program is started (library, environment)
  };
  TConsoleRun(TStdConsoleParams params, Parts parts);
  ~TConsoleRun();
  TConsoleRun(const TConsoleRun&) = delete;
  TConsoleRun& operator=(const TConsoleRun&) = delete;

  // Starts the program (ConsoleProgramArgv of ProcessPath) and captures it by its id. False, with
  // Error() set, when it cannot be started or captured; the run is then finished (exit code 1).
  bool Start();
  // The watch (the 300 ms timer's tick, or the pidfd turned readable): while the program runs,
  // nothing; once it ended, Finish. True once the run is finished.
  bool Tick();
  // Stops capture, delivers what is pending, writes the visible requests. Idempotent.
  void Finish();

  bool Finished() const noexcept { return finished_; }
  // Readable once the program ended; -1 before Start and after a failed start.
  int PidFd() const noexcept;
  pid_t Pid() const noexcept;
  // 0 when the capture was written, 1 when the program could not be started or the file not written.
  int ExitCode() const noexcept { return exitCode_; }
  const std::string& Error() const noexcept { return error_; }
  // Once finished: how the program ended when that was no success (ProgramEndText: a non-zero status
  // or a signal), else empty. It changes neither the exit code nor what is written.
  const std::string& ProgramEnd() const noexcept { return programEnd_; }
  // Requests written.
  size_t Written() const noexcept { return written_; }

 private:
  void Fail(std::string message);

  TStdConsoleParams params_;
  Parts parts_;
  std::unique_ptr<TCapturedProcess> process_;
  std::string program_;  // the started program as /p names it
  bool finished_ = false;
  int exitCode_ = 0;
  size_t written_ = 0;
  std::string error_;
  std::string programEnd_;
};

// The grid of a view without a display: the core keeps the engine's rows; this shows nothing.
class THeadlessGrid : public cv::IGridPresenter {
 public:
  bool FilterDropDownShown() override { return false; }
  bool WindowActive() override { return false; }
  bool IsVisible() override { return false; }
  void SetFlushInterval(int) override {}
  void SetFlushTimerEnabled(bool) override {}
  void SetClearEnabled(bool) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  int32_t TopRecord() override { return -1; }
  void SetTopRecord(int32_t) override {}
  int32_t FocusedRecord() override { return focused_; }
  void FocusRecord(int32_t record) override { focused_ = record; }
  void ExpandToRecord(int32_t) override {}
  std::vector<int32_t> SelectedRecords() override { return {}; }

 private:
  int32_t focused_ = -1;
};

// Runs posted work on the thread that calls RunPending; WakeFd turns readable while work waits.
class TLoopDispatcher : public cv::IGuiDispatcher {
 public:
  TLoopDispatcher();
  ~TLoopDispatcher() override;
  void Post(std::function<void()> work) override;
  void RunPending();
  int WakeFd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
};

struct HeadlessOptions {
  LaunchOptions Launch;           // how the program is started
  std::string QueueDir;           // empty: the user's queue folder
  ConsoleWriter Writer;           // empty: WriteConsoleOutput
};

// Console mode without a display: the program's start-up without a window (the edition flag, the
// controller, the view manager and a headless view), then the run; the process's exit code.
// Messages go to standard error.
int RunConsoleHeadless(const TStdConsoleParams& params, const HeadlessOptions& options = {});

}  // namespace sa
