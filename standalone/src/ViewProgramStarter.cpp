#include "sa/ViewProgramStarter.h"

#include <unistd.h>

#include "sa/StdOmbrixType.h"

namespace sa {

TViewProgramStarter::TViewProgramStarter(TwiStdOmbrixType& controller, LaunchOptions options, bool refuseAsRoot)
    : controller_(controller), options_(std::move(options)), refuseAsRoot_(refuseAsRoot) {}

TViewProgramStarter::~TViewProgramStarter() = default;

std::optional<int32_t> TViewProgramStarter::StartCaptured(std::span<const std::string> argv, std::error_code& error) {
  std::erase_if(started_, [](const std::unique_ptr<TCapturedProcess>& p) { return !p->Running(); });
  if (refuseAsRoot_ && ::geteuid() == 0) {
    error = std::make_error_code(std::errc::operation_not_permitted);
    return std::nullopt;
  }
  auto program = controller_.StartProgram(argv, options_, error);
  if (!program) return std::nullopt;
  const int32_t pid = program->Pid();
  started_.push_back(std::move(program));
  return pid;
}

}  // namespace sa
