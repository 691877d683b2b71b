#include "sa/ConsoleRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "cv/GridEngine.h"
#include "cv/GridExport.h"
#include "cv/LogFiles.h"
#include "sa/StdOmbrixType.h"
#include "vx/Exceptions.h"
#include "vx/IntfList.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"

namespace sa {

namespace {

cv::GridExportFormat GridFormatOf(uint8_t format) {
  return format == cfXLS    ? cv::GridExportFormat::Spreadsheet
         : format == cfHTML ? cv::GridExportFormat::Html
                            : cv::GridExportFormat::Text;
}

// "<stem>-<n><extension>" beside the file, n from 1 (a dot-file's name is all stem).
std::string NumberedName(const std::string& file, int n) {
  std::filesystem::path path(file);
  path.replace_filename(path.stem().string() + "-" + std::to_string(n) + path.extension().string());
  return path.string();
}

}  // namespace

std::optional<std::string> WriteUnderNewName(const ConsoleWriter& writer,
                                             const std::vector<vx::Ref<wi::IwiRequest>>& requests,
                                             const std::string& file, uint8_t format) {
  // A free name beside the file first; the writers never replace a file they did not make but by
  // renaming their own over it, so a name taken meanwhile fails and the next one is tried.
  int tries = 0;
  for (int n = 1; n <= 100 && tries < 3; ++n) {
    const std::string name = NumberedName(file, n);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) continue;
    ++tries;
    try {
      writer(requests, name, format);
      return name;
    } catch (const std::exception&) {
    }
  }
  // Else a new file of the user's own in the private temporary folder.
  try {
    const std::string name = wi::GetContentTempFileName(std::filesystem::path(file).extension().string());
    writer(requests, name, format);
    return name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WriteConsoleOutput(const std::vector<vx::Ref<wi::IwiRequest>>& requests, const std::string& file, uint8_t format) {
  switch (format) {
    case cfXLS:
    case cfHTML:
    case cfText: {
      // The grid exports write what the request grid shows by default: every request in capture
      // order, ungrouped, in the default columns.
      cv::GridEngine engine;
      // Times count from the capture's start, as in the view.
      if (const auto controller = wi::OmbrixType()) {
        const auto store = controller->GetRequestMgr();
        cv::GridTextContext context = engine.TextContext();
        context.store = store.get();
        context.baseTick = store ? store->GetStartTick() : 0;
        engine.SetTextContext(context);
      }
      for (const auto& r : requests) engine.AddRecord(r);
      engine.Rebuild();
      const std::vector<cv::GridColumn> columns = cv::DefaultExportColumns(engine);
      cv::GridEngineExportSource source(engine, columns);
      cv::ExportGrid(source, GridFormatOf(format), file);
      return;
    }
    case cfNative:
    case cfFull:
    case cfCompact:
    case cfURL:
    case cfContentToDir: {
      auto list = vx::NewIntfList(wi::IwiRequest::IID);
      for (const auto& r : requests) list->Add(r);
      // A failing entry ends the write (no one can answer the question): the file is then left as it was.
      if (!cv::ExportRequests(list.get(), format, file)) throw vx::Exception("the log could not be written to " + file);
      return;
    }
    default: {
      const std::string_view name = ConsoleFormatName(format);
      throw vx::Exception("format " + std::string(name.empty() ? "?" : name) + " cannot be written");
    }
  }
}

TConsoleRun::TConsoleRun(TStdConsoleParams params, Parts parts) : params_(std::move(params)), parts_(std::move(parts)) {
  if (!parts_.Writer) parts_.Writer = WriteConsoleOutput;
}

TConsoleRun::~TConsoleRun() = default;

int TConsoleRun::PidFd() const noexcept { return process_ ? process_->PidFd() : -1; }
pid_t TConsoleRun::Pid() const noexcept { return process_ ? process_->Pid() : 0; }

void TConsoleRun::Fail(std::string message) {
  error_ = std::move(message);
  exitCode_ = 1;
  finished_ = true;
}

bool TConsoleRun::Start() {
  const auto argv = ConsoleProgramArgv(params_.ProcessPath);
  if (!argv) {
    Fail("cannot start \"" + params_.ProcessPath + "\": not a file, nor a command (check its quotes)");
    return false;
  }
  // The view takes requests from the moment the program runs: a quick one may have sent all of them
  // before its capture is started below.
  parts_.View->SetCaptureButtons(true);
  std::error_code e;
  program_ = (*argv)[0];
  process_ = parts_.Controller->StartProgram(*argv, parts_.Launch, e);
  if (!process_) {
    Fail(LaunchFailureText((*argv)[0], parts_.Launch, e));
    return false;
  }
  try {
    parts_.Views->StartCapture(process_->Pid(), /*isSession=*/false);
  } catch (const std::exception& x) {
    // The program ended already (a quick one): what it sent waits in no queue, so nothing is lost
    // by going on only when the controller opened the queue.
    if (!parts_.Controller->QueueOpen()) {
      process_->Signal(SIGTERM);
      Fail(std::string("cannot capture the program: ") + x.what());
      return false;
    }
  }
  if (!parts_.Controller->QueueOpen()) {
    process_->Signal(SIGTERM);
    Fail("cannot capture the program: the capture queue is not open (is another instance capturing?)");
    return false;
  }
  // The view started this capture itself: its start button is down even while it is not yet listed
  // with the view manager (the window lists it after reading the command line).
  parts_.View->SetCaptureButtons(true);
  return true;
}

bool TConsoleRun::Tick() {
  if (finished_) return true;
  if (process_ && process_->Running()) return false;
  Finish();
  return true;
}

void TConsoleRun::Finish() {
  if (finished_) return;
  finished_ = true;
  if (process_)
    if (const auto status = process_->ExitStatus()) programEnd_ = ProgramEndText(program_, *status);
  // Stop drains the queue and the intake; what they handed to the views is then delivered and
  // moved into the grid, so the last responses of the ended program are in the file.
  parts_.Views->StopCapture();
  parts_.Views->DeliverPending();
  parts_.View->FlushTodoRequests();
  const auto requests = parts_.View->GetVisibleRequests();
  try {
    parts_.Writer(requests, params_.DataFile, params_.Format);
    written_ = requests.size();
  } catch (const std::exception& x) {
    error_ = std::string("cannot write ") + params_.DataFile + ": " + x.what();
    exitCode_ = 1;
    // The capture cannot be made again: it is kept under a new name, and the message says where.
    if (params_.Format != cfContentToDir) {
      if (const auto kept = WriteUnderNewName(parts_.Writer, requests, params_.DataFile, params_.Format))
        error_ += "; the capture was written to " + *kept + " instead";
    }
  }
}

// ---- Headless ----------------------------------------------------------------------------------

TLoopDispatcher::TLoopDispatcher() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TLoopDispatcher::~TLoopDispatcher() {
  if (fd_ >= 0) ::close(fd_);
}

void TLoopDispatcher::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  const uint64_t one = 1;
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  errno = saved;
}

void TLoopDispatcher::RunPending() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(work_);
  }
  for (auto& w : work) w();
}

namespace {

void PrintError(const std::string& text) { std::fprintf(stderr, "OmbrixStdV3: %s\n", text.c_str()); }

}  // namespace

int RunConsoleHeadless(const TStdConsoleParams& params, const HeadlessOptions& options) {
  wi::SetIsIEAddon(false);
  wi::CreateAppMutexes("Mutex_OmbrixStdV3");
  auto dispatcher = std::make_shared<TLoopDispatcher>();
  cv::THttpViewManager& views = cv::GetViewManager();
  views.SetEdition(cv::Edition::StandAlone);
  views.SetDispatcher(dispatcher);

  StdOmbrixTypeConfig config;
  config.Views = &views;
  if (!options.QueueDir.empty()) config.Queue.Dir = options.QueueDir;
  auto controller = vx::MakeRef<TwiStdOmbrixType>(config);
  wi::SetOmbrixType(controller);
  views.SetCaptureController(controller);

  int exitCode = 1;
  {
    THeadlessGrid grid;
    cv::THttpViewCore view(grid, views, {controller->GetRequestMgr(), cv::Edition::StandAlone});
    views.RegisterView(&view);

    TConsoleRun run(params, {controller.get(), &views, &view, options.Writer, options.Launch});
    if (run.Start()) {
      // The 300 ms watch, woken early by the program's end and by posted notifications.
      while (!run.Finished()) {
        pollfd p[2] = {{run.PidFd(), POLLIN, 0}, {dispatcher->WakeFd(), POLLIN, 0}};
        if (::poll(p, 2, 300) < 0 && errno != EINTR) break;
        dispatcher->RunPending();
        view.FlushTodoRequests();
        run.Tick();
      }
    }
    if (!run.ProgramEnd().empty()) PrintError(run.ProgramEnd());
    if (!run.Error().empty()) PrintError(run.Error());
    exitCode = run.ExitCode();
    views.UnregisterView(&view);
  }
  cv::ShutdownViewManager();
  // The program captured one process tree, which StopCapture made idle already: the user's other
  // processes (maybe captured by another instance) are left alone.
  wi::SetOmbrixType(nullptr);
  return exitCode;
}

}  // namespace sa
