#include "sa/ViewProgramStarter.h"

#include "sa/StdOmbrixType.h"

namespace sa {

TViewProgramStarter::TViewProgramStarter(TwiStdOmbrixType& controller, LaunchOptions options)
    : controller_(controller), options_(std::move(options)) {}

TViewProgramStarter::~TViewProgramStarter() = default;

std::optional<int32_t> TViewProgramStarter::StartCaptured(std::span<const std::string> argv, std::string& whyNot) {
  std::erase_if(started_, [](const std::unique_ptr<TCapturedProcess>& p) { return !p->Running(); });
  std::error_code error;
  auto program = controller_.StartProgram(argv, options_, error);
  if (!program) {
    whyNot = LaunchFailureText(argv.empty() ? std::string_view() : std::string_view(argv[0]), options_, error);
    return std::nullopt;
  }
  const int32_t pid = program->Pid();
  started_.push_back(std::move(program));
  return pid;
}

}  // namespace sa
