// The summary card in the detail view's right-hand panel: the figures of the focused request's
// process (web page in the add-on) or of all captured requests. Rows come from cv/SummaryCard.h.
#pragma once

#include <QWidget>

#include "cv/SummaryCard.h"
#include "vx/GenUtil.h"
#include "wi/RequestGroups.h"

class QAction;
class QMenu;
class QTabBar;
class QTableWidget;
class QTimer;

namespace cvqt {

class TSummaryViewFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TSummaryViewFrame(cv::Edition edition, QWidget* parent = nullptr);

  // The group of the page or process; the card is rebuilt only when the group changed or new
  // requests ended in it.
  void ShowPage(uint32_t pageId);
  void ShowProcess(const std::string& name);
  // What the "all requests" tab shows: the view's all-requests summary (empty: nothing).
  void SetAllRequests(vx::Ref<wi::IwiSummaryInfo> all) { all_ = std::move(all); }
  void Clear();
  void RefreshCard();
  int Refreshes() const { return refreshes_; }

  QTabBar* TabControl;
  QTableWidget* SummaryGrid;
  QTimer* Compress_UpdateTimer;
  QMenu* PopupMenu;
  QAction *RefreshAction, *CopyCellAction, *CopyAllRowsAction;

 signals:
  // A status-code or error row was double-clicked: filter the request grid's status column by it.
  void filterRequested(const QString& statusText);

 private:
  void ShowGroup(const vx::Ref<wi::IwiRequestGroupInfo>& group);
  wi::IwiSummaryInfo* ShownSummary();
  // The page groups (add-on) or process groups (stand-alone program) there are.
  int32_t GroupCount() const;
  void TimerTick();

  cv::Edition edition_;
  vx::Ref<wi::IwiRequestGroupInfo> group_;
  vx::Ref<wi::IwiSummaryInfo> all_;
  uint32_t recordedEndTick_ = 0;
  // The group count of the last refresh (0 when it showed none).
  int32_t shownGroupCount_ = 0;
  int refreshes_ = 0;
  std::vector<cv::SummaryRow> rows_;
};

}  // namespace cvqt
