// Starting the programs the capture view's "New Process..." and "Reopen Process" choose, and those a
// script names for AttachNewProcess: through the controller's launcher (hook library preloaded, an
// argument list, never a shell), so that capturing them by their id needs no injection.
#pragma once

#include <memory>
#include <vector>

#include "cv/CaptureTargets.h"
#include "sa/Launcher.h"

namespace sa {

class TwiStdOmbrixType;

class TViewProgramStarter : public cv::IProgramStarter {
 public:
  // The program runs as the user who runs this program (root included: the user picked it, as they
  // could have run it themselves).
  explicit TViewProgramStarter(TwiStdOmbrixType& controller, LaunchOptions options = {});
  ~TViewProgramStarter() override;

  // whyNot: LaunchFailureText of the launcher's error.
  std::optional<int32_t> StartCaptured(std::span<const std::string> argv, std::string& whyNot) override;
  // A program started here that ended with the status of one the system could not load is reported
  // through the controller (ProgramEndText); one that ran and ended is not.
  void ProgramEnded(int32_t pid) override;

 private:
  struct Started {
    std::unique_ptr<TCapturedProcess> Process;
    std::string Program;  // argv[0]
  };
  TwiStdOmbrixType& controller_;
  LaunchOptions options_;
  // The started programs, reaped once they ended (when the capture's watch saw it, or at the next start).
  std::vector<Started> started_;
};

}  // namespace sa
