// The request detail view under the request grid: nine tabs over one captured request (headers,
// timing, content, cookies, cache, query string, post data, stream, status code help). Only the
// active tab is filled; the heavy frames are made when their tab is first shown. The rows, captions
// and raw data come from cv/RequestDetail.h.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

#include "cv/Edition.h"
#include "cv/HttpView.h"
#include "cv/RequestDetail.h"
#include "cv/ViewSettings.h"

class QAbstractItemView;
class QAction;
class QMenu;
class QTabWidget;
class QTableView;
class QTableWidget;
class QSplitter;
class QsciScintilla;
class QToolButton;

namespace cvqt {

class THTTPContentFrame;
class THttpStatusFrame;
class THttpStreamViewFrame;
class TPostDataFrame;
class TSummaryViewFrame;
class TSynEdtV3Frame;
class TTimingInfoFrame;

class TRequestViewFrame : public QWidget, public cv::IDetailView {
  Q_OBJECT
 public:
  explicit TRequestViewFrame(cv::Edition edition, QWidget* parent = nullptr);
  // The "View Raw Data..." files are deleted (errors ignored).
  ~TRequestViewFrame() override;

  // ---- cv::IDetailView ----
  void ShowRequest(const vx::Ref<wi::IwiRequest>& request) override;
  void Clear() override;
  bool ContentTabActive() override;
  // Clear, and the summary card emptied (the view was cleared).
  void ClearAll() override;
  // The summary card, when it shows, is refreshed if its figures changed.
  void GroupsChanged() override;

  // The summary panel on the right (hidden at first); showing it refreshes the card.
  void ShowSummaryPanel();
  void HideSummaryPanel();
  void RefreshSummary();
  // Makes the page of that index the active one (the main window's "Switch to tab" items); an index
  // of a hidden or unknown page does nothing.
  void ShowPage(int index);
  const vx::Ref<wi::IwiRequest>& Request() const { return request_; }

 signals:
  // The panel's own close button hid it.
  void summaryPanelClosed();
  // A status row of the summary card was double-clicked: the capture view filters on that status.
  void statusFilterRequested(const QString& statusText);

 public:

  // Tab fillers (the finder uses them too).
  void ShowHeaders();
  void ShowCookies();
  void ShowQueryString();
  void ShowCacheInfo();
  void ShowContent();
  void ShowPostData();
  void ShowStream();

  // The child frames, each made on its first call.
  THTTPContentFrame* GetContentFrame();
  TPostDataFrame* GetPostDataFrame();
  TTimingInfoFrame* GetTimingFrame();
  THttpStreamViewFrame* GetStreamFrame();
  THttpStatusFrame* GetStatusFrame();
  TSummaryViewFrame* GetSummaryFrame();
  // The view's all-requests summary, for the summary card's "all requests" tab.
  void SetAllRequests(vx::Ref<wi::IwiSummaryInfo> all);
  bool HasContentFrame() const { return contentFrame_; }
  bool HasPostDataFrame() const { return postDataFrame_; }
  bool HasTimingFrame() const { return timingFrame_; }
  bool HasStreamFrame() const { return streamFrame_; }
  bool HasStatusFrame() const { return statusFrame_; }

  // The text viewer the find actions work on for the active tab, or none.
  TSynEdtV3Frame* GetActiveEditor();
  // What copying rows of the grid puts between cells.
  QString GetGridCopySeparator(QTableView* grid) const;
  // The grid of this frame (its post-data grid included) that has the keyboard focus, or none.
  QTableWidget* GetFocusedGrid() const;
  // The properties store: the grids' column widths and the splitters' sizes, as integer properties
  // of the view's settings ("CacheGrid.Column0.Width", "HeadersSplitter.Size0", ...).
  void RestoreProperties(const cv::ViewSettings& settings);
  std::error_code StoreProperties(cv::ViewSettings& settings);
  // How the host pops its record menu up on a grid of this frame (every grid, the post-data and
  // timing grids once their frames exist), at a point of the grid's viewport; empty: the grid
  // actions' own menu opens.
  using GridPopup = std::function<void(QAbstractItemView* grid, const QPoint& pos)>;
  void SetGridPopup(GridPopup popup);
  // The timing frame's grid, null before the frame exists.
  QTableView* TimingGrid() const;
  // Writes the focused grid's raw data to a private ".txt" file and opens it with the desktop's
  // opener (ViewRawDataAction); the file name, or empty when nothing was written.
  QString ViewRawData();
  const QStringList& TempFiles() const { return tempFiles_; }
  // Opens a file with the desktop's program for its type; tests replace it.
  std::function<void(const QString& fileName)> openFile;

  QTabWidget* RequestViewPageControl;
  QWidget *HeadersTab, *TimingInfoTab, *ContentTab, *CookiesTab, *CacheTab, *QueryStringTab, *PostDataTab, *StreamTab,
      *HttpStatusTab;
  QTableWidget *RequestHeadersGrid, *ResponseHeadersGrid, *CookieGrid, *SetCookieGrid, *CacheGrid, *QueryParamsGrid;
  QSplitter *HeadersSplitter, *CookiesSplitter;
  QAction* ViewRawDataAction;
  QSplitter* SummarySplitter;
  QWidget* SummaryPanel;
  QToolButton* ClosePageButton;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  cv::DetailGrid GridKind(const QTableView* grid) const;
  void UpdateTabCaptions();
  void AttachGridPopupMenu(QTableView* grid);

  cv::Edition edition_;
  vx::Ref<wi::IwiRequest> request_;
  QStringList tempFiles_;
  GridPopup gridPopup_;
  THTTPContentFrame* contentFrame_ = nullptr;
  TPostDataFrame* postDataFrame_ = nullptr;
  TTimingInfoFrame* timingFrame_ = nullptr;
  THttpStreamViewFrame* streamFrame_ = nullptr;
  THttpStatusFrame* statusFrame_ = nullptr;
  TSummaryViewFrame* summaryFrame_ = nullptr;
  vx::Ref<wi::IwiSummaryInfo> allRequests_;
};

}  // namespace cvqt
