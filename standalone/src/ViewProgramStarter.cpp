#include "sa/ViewProgramStarter.h"

#include <algorithm>

#include "sa/StdOmbrixType.h"

namespace sa {

TViewProgramStarter::TViewProgramStarter(TwiStdOmbrixType& controller, LaunchOptions options)
    : controller_(controller), options_(std::move(options)) {}

TViewProgramStarter::~TViewProgramStarter() = default;

std::optional<int32_t> TViewProgramStarter::StartCaptured(std::span<const std::string> argv, std::string& whyNot) {
  std::erase_if(started_, [](const Started& s) { return !s.Process->Running(); });
  std::error_code error;
  auto program = controller_.StartProgram(argv, options_, error);
  if (!program) {
    whyNot = LaunchFailureText(argv.empty() ? std::string_view() : std::string_view(argv[0]), options_, error);
    return std::nullopt;
  }
  const int32_t pid = program->Pid();
  started_.push_back({std::move(program), argv[0]});
  return pid;
}

void TViewProgramStarter::ProgramEnded(int32_t pid) {
  const auto it =
      std::find_if(started_.begin(), started_.end(), [pid](const Started& s) { return s.Process->Pid() == pid; });
  if (it == started_.end() || it->Process->Running()) return;
  const std::optional<int> status = it->Process->ExitStatus();
  const std::string program = std::move(it->Program);
  started_.erase(it);
  if (status && EndedAsNotLoaded(*status)) controller_.ReportError(ProgramEndText(program, *status));
}

}  // namespace sa
