// The capture view as the automation objects drive it: its display-free parts only (the pipeline
// core, the view manager, the capture controls, the host of loading and saving, the grid's filter).
// The hosts hand theirs in: the stand-alone program's main window and the browser band from their
// frames, tests and console hosts through TOmbrixViewParts.
#pragma once

#include <functional>

#include "cv/CaptureTargets.h"
#include "cv/FilterCriteria.h"
#include "cv/HttpView.h"
#include "cv/LogSession.h"
#include "cv/ViewManager.h"

namespace oa {

class IOmbrixView {
 public:
  virtual ~IOmbrixView() = default;
  virtual cv::THttpViewCore& Core() = 0;
  virtual cv::THttpViewManager& Manager() = 0;
  // Start, Stop, Pause, Clear and the capture target.
  virtual cv::TCaptureControls& Controls() = 0;
  // Tips and grid exports of loading and saving logs.
  virtual cv::ILogViewHost& LogHost() = 0;
  // The request grid's filter in force, and putting one in force (the grid is filtered by it).
  virtual const cv::FilterCriteria& Filter() = 0;
  virtual void ApplyFilter(cv::FilterCriteria criteria) = 0;
};

// A log host without a window: tips are traced, the version-2 layout is not shown, grouping by web
// page groups the core's grid, grid exports write what the core's grid shows (default columns,
// groups expanded).
class TCoreLogViewHost : public cv::ILogViewHost {
 public:
  explicit TCoreLogViewHost(cv::THttpViewCore& core) : core_(core) {}
  void ShowInfoTip(const std::string& text, int kind, int milliseconds) override;
  void ShowVersion2View() override {}
  void GroupByWebPage() override;
  void ExportGrid(uint8_t format, const std::string& fileName) override;

 private:
  cv::THttpViewCore& core_;
};

// The parts given one by one. Without a log host of its own it uses a TCoreLogViewHost; without
// filter hooks it keeps the filter itself and applies it to the core's grid.
class TOmbrixViewParts final : public IOmbrixView {
 public:
  TOmbrixViewParts(cv::THttpViewCore& core, cv::THttpViewManager& manager, cv::TCaptureControls& controls,
                   cv::ILogViewHost* logHost = nullptr);

  // Hooks to the host's own filter (the Qt frame keeps it in its log tools).
  std::function<const cv::FilterCriteria&()> currentFilter;
  std::function<void(cv::FilterCriteria)> applyFilter;

  cv::THttpViewCore& Core() override { return core_; }
  cv::THttpViewManager& Manager() override { return manager_; }
  cv::TCaptureControls& Controls() override { return controls_; }
  cv::ILogViewHost& LogHost() override { return logHost_ ? *logHost_ : coreHost_; }
  const cv::FilterCriteria& Filter() override;
  void ApplyFilter(cv::FilterCriteria criteria) override;

 private:
  cv::THttpViewCore& core_;
  cv::THttpViewManager& manager_;
  cv::TCaptureControls& controls_;
  cv::ILogViewHost* logHost_;
  TCoreLogViewHost coreHost_{core_};
  cv::FilterCriteria filter_;
};

}  // namespace oa
