/*
 * Builds a tab control of nine detail pages over one captured request and fills only the page that
 * is active, making the heavier child frames (content, post data, timing, stream, status) on their
 * first use. ShowRequest stores the request and dispatches on the current tab index cast to
 * DetailTab, so the pages must be added in that enum's order. Switching tabs calls ShowRequest
 * again on the stored request, and Clear drops it. Grids get their context menu once, their column
 * widths and splitter sizes round-trip through the view settings, and raw-data files written to
 * the temporary folder are deleted when the frame is destroyed.
 */
#include "cvqt/forms/RequestViewFrame.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <fstream>

#include "cvqt/actions/GridActionsModule.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/PostDataFrame.h"
#include "cvqt/forms/StreamViewFrame.h"
#include "cvqt/forms/SummaryViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/forms/TimingInfoFrame.h"
#include "cvqt/utils/ByteText.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace cvqt {

using cv::DetailTab;

namespace {

// Adds a page with a zero-margin vertical layout for its single child and returns it; each call
// appends, so the call order fixes the page's index.
QWidget* NewTab(QTabWidget* tabs, const char* name, DetailTab tab) {
  auto* w = new QWidget;
  w->setObjectName(name);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  tabs->addTab(w, QString::fromLatin1(cv::DetailTabCaption(tab)));
  return w;
}

// Makes a read-only grid that selects whole rows, several at a time. Grids with more than two
// columns (Set-Cookie's five, Cache's three) start at 110 pixels per column, name/value grids at
// 160. The last column always stretches.
QTableWidget* NewGrid(QWidget* parent, const char* name, const QStringList& captions) {
  auto* g = new QTableWidget(0, static_cast<int>(captions.size()), parent);
  g->setObjectName(name);
  g->setHorizontalHeaderLabels(captions);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionMode(QAbstractItemView::ExtendedSelection);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setShowGrid(false);
  g->setWordWrap(true);
  g->verticalHeader()->hide();
  g->horizontalHeader()->setStretchLastSection(true);
  g->horizontalHeader()->setDefaultSectionSize(captions.size() > 2 ? 110 : 160);
  // Cell heights follow the text as columns change width.
  QObject::connect(g->horizontalHeader(), &QHeaderView::sectionResized, g, [g] { g->resizeRowsToContents(); });
  return g;
}

// The shared caption look of a grid's first column: bold on a light background.
void CaptionStyle(QTableWidgetItem* item) {
  QFont f = item->font();
  f.setBold(true);
  item->setFont(f);
  item->setBackground(QColor(0xEE, 0xF2, 0xF8));
}

// Shows an empty grid by painting its base in the style's button colour; FillRows switches it back
// to the normal base colour.
void SetNoDataBackground(QTableWidget* grid, bool noData) {
  QPalette p = grid->palette();
  p.setColor(QPalette::Base, noData ? grid->style()->standardPalette().color(QPalette::Button)
                                    : grid->style()->standardPalette().color(QPalette::Base));
  grid->setPalette(p);
}

// Updates are held off while the rows are rebuilt, and clearing to zero rows first drops every old
// item. A cell past the grid's column count is ignored and a short row leaves its later cells
// empty: a five-cell row in a two-column grid shows only its first two cells.
void FillRows(QTableWidget* grid, const std::vector<std::vector<std::string>>& rows, bool captionColumn) {
  grid->setUpdatesEnabled(false);
  grid->setRowCount(0);
  grid->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < static_cast<int>(rows[static_cast<size_t>(r)].size()) && c < grid->columnCount(); ++c) {
      auto* item = new QTableWidgetItem(BytesToUiText(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]));
      if (c == 0 && captionColumn) CaptionStyle(item);
      grid->setItem(r, c, item);
    }
  grid->resizeRowsToContents();
  SetNoDataBackground(grid, false);
  grid->setUpdatesEnabled(true);
}

// The first column is styled as a caption unless captionColumn is false, which only the
// query-string grid passes.
void FillNameValueGrid(QTableWidget* grid, const cv::NameValueRows& rows, bool captionColumn = true) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const auto& r : rows) cells.push_back({r.name, r.value});
  FillRows(grid, cells, captionColumn);
}

void EmptyGrid(QTableWidget* grid) {
  grid->setRowCount(0);
  SetNoDataBackground(grid, true);
}

}  // namespace

TRequestViewFrame::TRequestViewFrame(cv::Edition edition, QWidget* parent) : QWidget(parent), edition_(edition) {
  setObjectName("RequestViewFrame");
  RequestViewPageControl = new QTabWidget(this);
  RequestViewPageControl->setObjectName("RequestViewPageControl");
  RequestViewPageControl->setDocumentMode(true);
  // Added in DetailTab order: ShowRequest, ShowPage, ContentTabActive and GetActiveEditor all
  // treat a page index as a DetailTab.
  HeadersTab = NewTab(RequestViewPageControl, "HeadersTab", DetailTab::Headers);
  TimingInfoTab = NewTab(RequestViewPageControl, "TimingInfoTab", DetailTab::Timing);
  ContentTab = NewTab(RequestViewPageControl, "ContentTab", DetailTab::Content);
  CookiesTab = NewTab(RequestViewPageControl, "CookiesTab", DetailTab::Cookies);
  CacheTab = NewTab(RequestViewPageControl, "CacheTab", DetailTab::Cache);
  QueryStringTab = NewTab(RequestViewPageControl, "QueryStringTab", DetailTab::QueryString);
  PostDataTab = NewTab(RequestViewPageControl, "PostDataTab", DetailTab::PostData);
  StreamTab = NewTab(RequestViewPageControl, "StreamTab", DetailTab::Stream);
  HttpStatusTab = NewTab(RequestViewPageControl, "HttpStatusTab", DetailTab::HttpStatus);
  // Hiding the cache page leaves its index in place, so the indexes of the later pages stay
  // matched to DetailTab.
  RequestViewPageControl->setTabVisible(static_cast<int>(DetailTab::Cache),
                                        cv::DetailTabShown(DetailTab::Cache, edition_));

  HeadersSplitter = new QSplitter(Qt::Horizontal, HeadersTab);
  HeadersSplitter->setObjectName("HeadersSplitter");
  RequestHeadersGrid = NewGrid(HeadersSplitter, "RequestHeadersGrid", {"Request Headers", "Value"});
  ResponseHeadersGrid = NewGrid(HeadersSplitter, "ResponseHeadersGrid", {"Response Headers", "Value"});
  HeadersTab->layout()->addWidget(HeadersSplitter);
  CookiesSplitter = new QSplitter(Qt::Horizontal, CookiesTab);
  CookiesSplitter->setObjectName("CookiesSplitter");
  CookieGrid = NewGrid(CookiesSplitter, "CookieGrid", {"Cookie Name", "Value"});
  SetCookieGrid =
      NewGrid(CookiesSplitter, "SetCookieGrid", {"Set-Cookie Name", "Value", "Path", "Domain", "Expires"});
  CookiesTab->layout()->addWidget(CookiesSplitter);
  CacheGrid = NewGrid(CacheTab, "CacheGrid",
                      {"Cache Info", "Before Request", QString::fromLatin1(cv::kAfterRequestCaption)});
  CacheTab->layout()->addWidget(CacheGrid);
  QueryParamsGrid = NewGrid(QueryStringTab, "QueryParamsGrid", {"Parameter Name", "Value"});
  QueryStringTab->layout()->addWidget(QueryParamsGrid);

  ViewRawDataAction = new QAction(tr("View Raw Data..."), this);
  ViewRawDataAction->setObjectName("ViewRawDataAction");
  connect(ViewRawDataAction, &QAction::triggered, this, [this] { ViewRawData(); });
  // The default opener; tests replace it so nothing is launched.
  openFile = [](const QString& f) { QDesktopServices::openUrl(QUrl::fromLocalFile(f)); };

  SummarySplitter = new QSplitter(Qt::Horizontal, this);
  SummarySplitter->setObjectName("SummarySplitter");
  SummarySplitter->addWidget(RequestViewPageControl);
  SummaryPanel = new QWidget(SummarySplitter);
  SummaryPanel->setObjectName("SummaryPanel");
  auto* summaryLayout = new QVBoxLayout(SummaryPanel);
  summaryLayout->setContentsMargins(0, 0, 0, 0);
  SummarySplitter->addWidget(SummaryPanel);
  // Extra width goes to the tabs while the summary panel keeps its size, starting at 800 to 220.
  SummarySplitter->setStretchFactor(0, 1);
  SummarySplitter->setStretchFactor(1, 0);
  SummarySplitter->setSizes({800, 220});
  ClosePageButton = new QToolButton(SummaryPanel);
  ClosePageButton->setObjectName("ClosePageButton");
  ClosePageButton->setFixedSize(18, 18);
  ClosePageButton->setAutoRaise(true);
  ClosePageButton->setText(QStringLiteral("\u00d7"));
  ClosePageButton->setToolTip(tr("Close Summary Panel"));
  connect(ClosePageButton, &QToolButton::clicked, this, [this] {
    HideSummaryPanel();
    emit summaryPanelClosed();
  });
  // The panel starts hidden, but its summary frame is made at once so the close button is raised
  // over it from the start.
  SummaryPanel->hide();
  GetSummaryFrame();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SummarySplitter);
  // Every fixed grid starts empty, in the no-data colour, with its context menu attached.
  for (QTableWidget* g : {RequestHeadersGrid, ResponseHeadersGrid, CookieGrid, SetCookieGrid, CacheGrid, QueryParamsGrid}) {
    EmptyGrid(g);
    AttachGridPopupMenu(g);
  }
  // Set before the currentChanged connection, so choosing the first page does not fill anything;
  // later tab switches refill the new page only while a request is held.
  RequestViewPageControl->setCurrentIndex(static_cast<int>(DetailTab::Headers));
  connect(RequestViewPageControl, &QTabWidget::currentChanged, this, [this] {
    if (request_) ShowRequest(request_);
  });
}

// Removal errors are ignored; a file that was never written is simply not there.
TRequestViewFrame::~TRequestViewFrame() {
  for (const QString& f : tempFiles_) QFile::remove(f);
}

// A null request clears every page. The summary card is refreshed only while its panel is visible,
// and only the active page is filled.
void TRequestViewFrame::ShowRequest(const vx::Ref<wi::IwiRequest>& request) {
  request_ = request;
  if (!request_) {
    Clear();
    return;
  }
  if (SummaryPanel->isVisibleTo(this)) RefreshSummary();
  switch (static_cast<DetailTab>(RequestViewPageControl->currentIndex())) {
    case DetailTab::Headers:
      ShowHeaders();
      break;
    case DetailTab::Timing:
      GetTimingFrame()->SetRequest(request_);
      break;
    case DetailTab::HttpStatus: {
      const int32_t code = request_->GetStatusCode();
      // A status code of zero or below is passed on as -1.
      GetStatusFrame()->ShowStatusCode(QString::number(code > 0 ? code : -1));
      break;
    }
    case DetailTab::Cookies:
      ShowCookies();
      break;
    case DetailTab::Cache:
      ShowCacheInfo();
      break;
    case DetailTab::QueryString:
      ShowQueryString();
      break;
    case DetailTab::PostData:
      ShowPostData();
      break;
    case DetailTab::Content:
      ShowContent();
      break;
    case DetailTab::Stream:
      ShowStream();
      break;
  }
  UpdateTabCaptions();
}

// Without a request every entry of the array is false, so all captions get the normal text colour.
void TRequestViewFrame::UpdateTabCaptions() {
  QTabBar* bar = RequestViewPageControl->tabBar();
  const auto grey = request_ ? cv::GreyTabCaptions(*request_) : std::array<bool, cv::kDetailTabCount>{};
  for (int i = 0; i < cv::kDetailTabCount; ++i)
    bar->setTabTextColor(i, grey[static_cast<size_t>(i)] ? QColor(Qt::gray) : palette().color(QPalette::WindowText));
}

void TRequestViewFrame::ShowHeaders() {
  const cv::HeaderRows rows = cv::BuildHeaderRows(*request_);
  FillNameValueGrid(RequestHeadersGrid, rows.request);
  FillNameValueGrid(ResponseHeadersGrid, rows.response);
}

void TRequestViewFrame::ShowCookies() {
  FillNameValueGrid(CookieGrid, cv::BuildCookieRows(*request_));
  std::vector<std::vector<std::string>> cells;
  for (const auto& c : cv::BuildSetCookieRows(*request_)) cells.push_back({c.name, c.value, c.path, c.domain, c.expires});
  FillRows(SetCookieGrid, cells, true);
}

void TRequestViewFrame::ShowQueryString() { FillNameValueGrid(QueryParamsGrid, cv::BuildQueryRows(*request_), false); }

// The third column's header takes the caption BuildCacheRows chose for the after-request data,
// replacing the one set in the constructor.
void TRequestViewFrame::ShowCacheInfo() {
  const cv::CacheRows rows =
      cv::BuildCacheRows(request_->GetBeforeRequestCacheInfo().get(), request_->GetAfterRequestCacheInfo().get());
  std::vector<std::vector<std::string>> cells;
  for (const auto& r : rows.rows) cells.push_back({r.label, r.before, r.after});
  FillRows(CacheGrid, cells, true);
  CacheGrid->horizontalHeaderItem(2)->setText(QString::fromLatin1(rows.afterCaption));
}

void TRequestViewFrame::ShowContent() {
  // The content is prepared before the content frame shows it.
  request_->PrepareContent();
  GetContentFrame()->ShowRequest(request_.get());
}

void TRequestViewFrame::ShowPostData() { GetPostDataFrame()->ShowRequest(request_); }

void TRequestViewFrame::ShowStream() { GetStreamFrame()->ShowRequest(request_.get()); }

// Only frames that already exist are cleared; none are made here. The summary card keeps its
// figures, and ClearAll empties it as well.
void TRequestViewFrame::Clear() {
  for (QTableWidget* g : {RequestHeadersGrid, ResponseHeadersGrid, CookieGrid, SetCookieGrid, CacheGrid, QueryParamsGrid})
    EmptyGrid(g);
  if (postDataFrame_) postDataFrame_->Clear();
  if (timingFrame_) timingFrame_->Clear();
  if (contentFrame_) contentFrame_->Clear(false);
  if (streamFrame_) streamFrame_->Clear();
  request_ = nullptr;
  UpdateTabCaptions();
}

void TRequestViewFrame::ClearAll() {
  Clear();
  if (summaryFrame_) summaryFrame_->Clear();
}

void TRequestViewFrame::GroupsChanged() {
  if (request_ && SummaryPanel->isVisibleTo(this)) RefreshSummary();
}

void TRequestViewFrame::ShowSummaryPanel() {
  SummaryPanel->show();
  RefreshSummary();
}

void TRequestViewFrame::HideSummaryPanel() {
  SummaryPanel->hide();
  if (summaryFrame_) summaryFrame_->Clear();
}

// The add-on edition summarises the request's page and the other editions summarise its process;
// with no request the card is emptied.
void TRequestViewFrame::RefreshSummary() {
  if (!request_)
    GetSummaryFrame()->Clear();
  else if (edition_ == cv::Edition::AddOn)
    GetSummaryFrame()->ShowPage(request_->GetIE_PageID());
  else
    GetSummaryFrame()->ShowProcess(request_->GetProcessName());
}

void TRequestViewFrame::SetAllRequests(vx::Ref<wi::IwiSummaryInfo> all) {
  allRequests_ = std::move(all);
  if (summaryFrame_) summaryFrame_->SetAllRequests(allRequests_);
}

// The new frame gets the stored all-requests summary, and the card's status double-clicks are
// forwarded as statusFilterRequested.
TSummaryViewFrame* TRequestViewFrame::GetSummaryFrame() {
  if (!summaryFrame_) {
    summaryFrame_ = new TSummaryViewFrame(edition_, SummaryPanel);
    summaryFrame_->SetAllRequests(allRequests_);
    SummaryPanel->layout()->addWidget(summaryFrame_);
    connect(summaryFrame_, &TSummaryViewFrame::filterRequested, this, &TRequestViewFrame::statusFilterRequested);
    summaryFrame_->Clear();
    // The close button sits over the card's tab row, at the top right.
    ClosePageButton->raise();
  }
  return summaryFrame_;
}

// No layout holds the close button, so every resize moves it back to the panel's top right corner,
// one pixel in from each edge.
void TRequestViewFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ClosePageButton->move(SummaryPanel->width() - ClosePageButton->width() - 1, 1);
}

bool TRequestViewFrame::ContentTabActive() {
  return RequestViewPageControl->currentIndex() == static_cast<int>(DetailTab::Content);
}

void TRequestViewFrame::ShowPage(int index) {
  // A negative, out-of-range or hidden index leaves the current page as it is.
  if (index < 0 || index >= RequestViewPageControl->count() || !RequestViewPageControl->isTabVisible(index)) return;
  RequestViewPageControl->setCurrentIndex(index);
}

namespace {
// Makes the frame at most once. The extra arguments come first and the tab is passed last as its
// parent, and the new frame is added to the tab's layout; later calls return the stored pointer.
template <class F, class... Args>
F* MakeIn(F*& slot, QWidget* tab, Args... args) {
  if (!slot) {
    slot = new F(args..., tab);
    tab->layout()->addWidget(slot);
  }
  return slot;
}
}  // namespace

THTTPContentFrame* TRequestViewFrame::GetContentFrame() { return MakeIn(contentFrame_, ContentTab); }

TPostDataFrame* TRequestViewFrame::GetPostDataFrame() {
  // Taken before MakeIn fills the slot, so the grid's menu is attached only when the frame is
  // first made.
  const bool made = !postDataFrame_;
  MakeIn(postDataFrame_, PostDataTab, edition_);
  if (made) AttachGridPopupMenu(postDataFrame_->PostDataGrid);
  return postDataFrame_;
}

TTimingInfoFrame* TRequestViewFrame::GetTimingFrame() {
  const bool made = !timingFrame_;
  MakeIn(timingFrame_, TimingInfoTab);
  if (made) AttachGridPopupMenu(timingFrame_->TimingInfoGrid);
  return timingFrame_;
}

QTableView* TRequestViewFrame::TimingGrid() const { return timingFrame_ ? timingFrame_->TimingInfoGrid : nullptr; }

THttpStreamViewFrame* TRequestViewFrame::GetStreamFrame() {
  const bool made = !streamFrame_;
  MakeIn(streamFrame_, StreamTab, edition_);
  // Without socket streams (the add-on where socket capture is unavailable) the counts say nothing.
  if (made && edition_ == cv::Edition::AddOn && !wi::IsSocketCaptureAvailable())
    streamFrame_->SetStatusPanelsVisible(false);
  return streamFrame_;
}

THttpStatusFrame* TRequestViewFrame::GetStatusFrame() { return MakeIn(statusFrame_, HttpStatusTab); }

// On the content page the editor depends on its inner tab: the content editor, the URL-decode
// editor, or none. On the stream page it is the response editor while the focus is inside it, and
// the request editor otherwise, even when the focus is outside the frame.
TSynEdtV3Frame* TRequestViewFrame::GetActiveEditor() {
  switch (static_cast<DetailTab>(RequestViewPageControl->currentIndex())) {
    case DetailTab::Content: {
      if (!contentFrame_) return nullptr;
      QWidget* page = contentFrame_->HttpContentPageControl->currentWidget();
      if (page == contentFrame_->EditorTabSheet) return contentFrame_->GetContentEditor();
      if (page == contentFrame_->URLDecodeTab) return contentFrame_->GetURLParamsEditor();
      return nullptr;
    }
    case DetailTab::Stream: {
      if (!streamFrame_) return nullptr;
      TSynEdtV3Frame* response = streamFrame_->GetResponseEditor();
      return response->isAncestorOf(QApplication::focusWidget()) ? response : streamFrame_->GetRequestEditor();
    }
    case DetailTab::HttpStatus:
      return statusFrame_ ? statusFrame_->SynEditFrame : nullptr;
    default:
      return nullptr;
  }
}

// Matches the pointer against the fixed grids and the post-data grid once that frame exists; any
// other grid, including the timing grid, is Other.
cv::DetailGrid TRequestViewFrame::GridKind(const QTableView* grid) const {
  if (grid == RequestHeadersGrid) return cv::DetailGrid::RequestHeaders;
  if (grid == ResponseHeadersGrid) return cv::DetailGrid::ResponseHeaders;
  if (grid == CookieGrid) return cv::DetailGrid::Cookies;
  if (grid == SetCookieGrid) return cv::DetailGrid::SetCookies;
  if (grid == CacheGrid) return cv::DetailGrid::Cache;
  if (grid == QueryParamsGrid) return cv::DetailGrid::QueryParams;
  if (postDataFrame_ && grid == postDataFrame_->PostDataGrid) return cv::DetailGrid::PostData;
  return cv::DetailGrid::Other;
}

// Counts only the visible columns: a three-column grid with one column hidden asks
// cv::GetGridCopySeparator for two.
QString TRequestViewFrame::GetGridCopySeparator(QTableView* grid) const {
  if (!grid) return {};
  int shown = 0;
  const int columns = grid->model() ? grid->model()->columnCount() : 0;
  for (int c = 0; c < columns; ++c) shown += grid->isColumnHidden(c) ? 0 : 1;
  return QString::fromStdString(cv::GetGridCopySeparator(GridKind(grid), shown));
}

QTableWidget* TRequestViewFrame::GetFocusedGrid() const {
  // Walks up from the focused widget to the nearest table widget; if that grid is not inside this
  // frame the answer is null, and the walk does not go on past it.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (auto* g = qobject_cast<QTableWidget*>(w)) return isAncestorOf(g) ? g : nullptr;
  return nullptr;
}

void TRequestViewFrame::SetGridPopup(GridPopup popup) { gridPopup_ = std::move(popup); }

void TRequestViewFrame::AttachGridPopupMenu(QTableView* grid) {
  // A grid that already has a custom context menu is skipped, so calling this again never connects
  // a second handler.
  if (grid->contextMenuPolicy() == Qt::CustomContextMenu) return;
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint& p) {
    // The host's record menu prepares itself for the grid; without one the grid actions' own menu
    // opens, acting on this grid and copying its rows with its separator.
    if (gridPopup_) return gridPopup_(grid, p);
    // The grid actions module is shared, so its target grid and row separator are set again each
    // time the menu opens, and the menu records which grid it was opened on.
    TGridActionsModule& actions = GetGridActionsModule();
    actions.Grid = grid;
    actions.RowSeparator = GetGridCopySeparator(grid);
    QMenu* menu = actions.GridRecordStdPopupMenu();
    menu->setProperty("PopupComponent", QVariant::fromValue<QObject*>(grid));
    menu->popup(grid->viewport()->mapToGlobal(p));
  });
}

namespace {
// For example, column 1 of the cache grid is stored as "CacheGrid.Column1.Width".
std::string ColumnWidthName(const QTableWidget* grid, int column) {
  return grid->objectName().toStdString() + ".Column" + std::to_string(column) + ".Width";
}
std::string SplitterSizeName(const QSplitter* splitter, int index) {
  return splitter->objectName().toStdString() + ".Size" + std::to_string(index);
}
}  // namespace

void TRequestViewFrame::RestoreProperties(const cv::ViewSettings& settings) {
  for (QTableWidget* g : {RequestHeadersGrid, ResponseHeadersGrid, CookieGrid, SetCookieGrid, CacheGrid, QueryParamsGrid})
    for (int c = 0; c + 1 < g->columnCount(); ++c)  // the last column stretches
      if (auto w = settings.ReadIntegerProperty(ColumnWidthName(g, c)); w && *w > 0 && *w < 5000)
        g->setColumnWidth(c, static_cast<int>(*w));
  for (QSplitter* s : {HeadersSplitter, CookiesSplitter, SummarySplitter}) {
    QList<int> sizes;
    for (int i = 0; i < s->count(); ++i)
      if (auto v = settings.ReadIntegerProperty(SplitterSizeName(s, i)); v && *v >= 0 && *v < 10000)
        sizes << static_cast<int>(*v);
    // Splitter sizes from 0 to 9999 are kept, and they are applied only when every pane has one; a
    // partial set is ignored.
    if (sizes.size() == s->count()) s->setSizes(sizes);
  }
}

std::error_code TRequestViewFrame::StoreProperties(cv::ViewSettings& settings) {
  for (QTableWidget* g : {RequestHeadersGrid, ResponseHeadersGrid, CookieGrid, SetCookieGrid, CacheGrid, QueryParamsGrid})
    for (int c = 0; c + 1 < g->columnCount(); ++c)
      if (auto ec = settings.WriteIntegerProperty(ColumnWidthName(g, c), g->columnWidth(c))) return ec;
  for (QSplitter* s : {HeadersSplitter, CookiesSplitter, SummarySplitter}) {
    const QList<int> sizes = s->sizes();
    for (int i = 0; i < sizes.size(); ++i)
      if (auto ec = settings.WriteIntegerProperty(SplitterSizeName(s, i), sizes[i])) return ec;
  }
  return {};
}

QString TRequestViewFrame::ViewRawData() {
  QTableWidget* grid = GetFocusedGrid();
  // Without a request or a focused grid of this frame nothing is written and the name is empty.
  if (!request_ || !grid) return {};
  // A fresh 0600 file in the user's private temporary folder, always ".txt".
  const std::string name = wi::GetContentTempFileName(cv::kRawDataExtension);
  const QString file = QString::fromStdString(name);
  // Recorded before anything is written, so the destructor also removes a file that was created
  // but left empty.
  tempFiles_ << file;
  const auto bytes = cv::RawDataForGrid(GridKind(grid), *request_);
  // When RawDataForGrid answers nothing, no file is written, and the opener runs only if the file
  // exists on disk.
  if (bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  if (QFile::exists(file) && openFile) openFile(file);
  return file;
}

}  // namespace cvqt
