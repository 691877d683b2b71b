// The view's settings: the recent programs, the grid layout, the properties the hosts keep, and the
// help.
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <algorithm>

#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/ShellHooks.h"
#include "vx/Trace.h"
#include "wi/Request.h"

namespace cvqt {

using cv::GridColumn;

cv::GridLayout THttpViewFrame::CurrentGridLayout() const {
  cv::GridLayout layout;
  const QHeaderView* header = &GridHeader();
  const auto& engine = core_->Engine();
  for (int s = 0; s < cv::kGridColumnCount; ++s) {
    const GridColumn c = RequestGridModel::ColumnAt(s);
    // A grouping column is hidden while it groups; it shows again when ungrouped.
    const bool visible = !header->isSectionHidden(s) || engine.IsGroupedBy(c);
    layout.columns.push_back({c, header->visualIndex(s), header->isSectionHidden(s) ? 0 : header->sectionSize(s), visible});
  }
  std::ranges::sort(layout.columns, {}, &cv::GridLayoutColumn::position);
  layout.sortColumn = engine.SortColumn();
  layout.sortAscending = engine.SortAscending();
  layout.grouping = engine.Grouping();
  return layout;
}

void THttpViewFrame::ApplyGridLayout(const cv::GridLayout& layout) {
  QHeaderView* header = &GridHeader();
  auto columns = layout.columns;
  std::ranges::sort(columns, {}, &cv::GridLayoutColumn::position);
  for (size_t i = 0; i < columns.size(); ++i) {
    const int s = RequestGridModel::SectionOf(columns[i].column);
    header->moveSection(header->visualIndex(s), static_cast<int>(i));
    header->setSectionHidden(s, !columns[i].visible);
    if (columns[i].width > 0) header->resizeSection(s, columns[i].width);
  }
  SetGrouping(layout.grouping);
  if (layout.sortColumn)
    SortBy(*layout.sortColumn, layout.sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void THttpViewFrame::LoadSettings(const cv::ViewSettings& settings) {
  captureControls_->Core().LoadSettings(settings);
  cv::GridLayout layout = CurrentGridLayout();
  if (auto stored = settings.LoadGridLayout()) layout = cv::CompleteLayout(*stored, layout);
  cv::ApplyDefaultColumnPositions(layout);
  ApplyGridLayout(layout);
}

std::error_code THttpViewFrame::SaveSettings(cv::ViewSettings& settings) {
  if (auto ec = settings.SaveGridLayout(CurrentGridLayout())) return ec;
  return captureControls_->Core().SaveSettings(settings);
}

void THttpViewFrame::RestoreProperties(const cv::ViewSettings& settings) {
  if (auto on = settings.ReadProperty(cv::kAutoScrollChecked)) autoScrollAction_->setChecked(*on);
  if (auto on = settings.ReadProperty(cv::kShowSummaryPanelChecked)) menus_->SetSummaryPanelShown(*on);
  if (auto height = settings.ReadIntegerProperty(cv::kRequestGridHeight); height && *height > 0)
    SetRequestGridHeight(static_cast<int>(*height));
  if (detailFrame_) detailFrame_->RestoreProperties(settings);
}

std::error_code THttpViewFrame::StoreProperties(cv::ViewSettings& settings) {
  if (auto ec = settings.WriteProperty(cv::kAutoScrollChecked, autoScrollAction_->isChecked())) return ec;
  // A view never shown and given no height stores none.
  if (gridHeight_)
    if (auto ec = settings.WriteIntegerProperty(cv::kRequestGridHeight, *gridHeight_)) return ec;
  if (auto ec = settings.WriteProperty(cv::kShowSummaryPanelChecked, menus_->SummaryPanelShown())) return ec;
  return detailFrame_ ? detailFrame_->StoreProperties(settings) : std::error_code{};
}

int THttpViewFrame::RequestGridHeight() const {
  if (gridHeight_) return *gridHeight_;
  const QList<int> sizes = splitter_->sizes();
  return sizes.isEmpty() ? gridStack_->height() : sizes.front();
}

void THttpViewFrame::SetRequestGridHeight(int height) {
  gridHeight_ = height;
  ApplyGridHeight();
}

void THttpViewFrame::ApplyGridHeight() {
  // Before the first show the splitter is a few pixels high: the height waits for the show.
  if (!shownOnce_ || !gridHeight_) return;
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2 || detailPanel_->isHidden() || sizes[1] == 0) return;
  // The sizes share the room the splitter's widgets have now (its handle left out), so the grid
  // gets the height itself rather than a share of it; a room too small for it squeezes the detail
  // panel down to its least height and the grid takes the rest, until the room comes back.
  const int room = sizes[0] + sizes[1];
  splitter_->setSizes({*gridHeight_, std::max(room - *gridHeight_, 1)});
}

std::string THttpViewFrame::DataDir() const {
  return dataDir_.empty() ? cv::DataDirForProgram(QCoreApplication::applicationDirPath().toStdString()) : dataDir_;
}

void THttpViewFrame::OpenHelp() {
  const std::string file = cv::HelpFilePath(DataDir());
  if (!QFileInfo(QString::fromStdString(file)).isFile()) {
    ShowInfoTip(QString::fromStdString(cv::HelpMissingTip(file)), 1, 10000);
    return;
  }
  if (!Shell().openFile(QString::fromStdString(file)))
    ShowInfoTip(QString::fromStdString(cv::HelpNotOpenedTip(file)), 1, 5000);
}

}  // namespace cvqt
