// Starting the programs the capture view's "New Process..." and "Reopen Process" choose: through the
// controller's launcher (hook library preloaded, an argument list, never a shell), so that capturing
// them by their id needs no injection.
#pragma once

#include <memory>
#include <vector>

#include "cv/CaptureTargets.h"
#include "sa/Launcher.h"

namespace sa {

class TwiStdOmbrixType;

class TViewProgramStarter : public cv::IProgramStarter {
 public:
  // refuseAsRoot: a program chosen in the view never runs with root's rights (the view's user
  // picks it from files anyone may have written); capture of other users' processes goes through
  // the injection service instead. Tests in a root container turn it off.
  TViewProgramStarter(TwiStdOmbrixType& controller, LaunchOptions options = {}, bool refuseAsRoot = true);
  ~TViewProgramStarter() override;

  // Errors: operation_not_permitted when this program runs as root, else those of SpawnCaptured.
  std::optional<int32_t> StartCaptured(std::span<const std::string> argv, std::error_code& error) override;

 private:
  TwiStdOmbrixType& controller_;
  LaunchOptions options_;
  bool refuseAsRoot_;
  // The started programs, reaped once they ended (at the next start).
  std::vector<std::unique_ptr<TCapturedProcess>> started_;
};

}  // namespace sa
