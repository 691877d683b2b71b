/*
 * Builds the capture view around a cv::THttpViewCore, which drives the frame through the
 * IGridPresenter overrides: engine changes reach the RequestGridModel through the Before/After
 * forwarders, and the flush timer calls the core's OnFlushTimer. The grid is a QTreeView and a
 * QTableView stacked together. Only the shown one, activeGrid_, is attached to the model, and both
 * share selection_. SwitchGridView swaps them whenever SetGrouping turns grouping on or off, and
 * carries the header state across. A vertical splitter holds the grid above the detail panel, and
 * a floating label shows timed status tips.
 */
#include "cvqt/forms/HttpViewFrame.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <numeric>
#include <utility>

#include "cv/FilterCriteria.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/CaptureViewFinder.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/forms/WaitOperationForm.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/ByteText.h"
#include "cvqt/widgets/RequestGridDelegate.h"
#include "vx/Exceptions.h"
#include "vx/Trace.h"
#include "wi/Request.h"
#include "wi/Summary.h"
#include "wi/WinInetUtil.h"

namespace cvqt {

using cv::GridColumn;

namespace {

// A splitter that tells its owner after it laid its widgets out for a new size of its own.
class ResizeReportingSplitter final : public QSplitter {
 public:
  // The callback is stored and called after every resize of the splitter; it must stay callable
  // for the splitter's whole life.
  ResizeReportingSplitter(Qt::Orientation orientation, QWidget* parent, std::function<void()> resized)
      : QSplitter(orientation, parent), resized_(std::move(resized)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QSplitter::resizeEvent(event);
    // The base class runs first, so the callback sees the child sizes already laid out for the new
    // height.
    resized_();
  }

 private:
  std::function<void()> resized_;
};

}  // namespace

// The core is made first, with this frame as its presenter, before the model exists. The presenter
// forwarders therefore check model_ for null. A null manager means the process-wide
// cv::GetViewManager().
THttpViewFrame::THttpViewFrame(cv::ViewSetup setup, QWidget* parent, cv::THttpViewManager* manager)
    : QWidget(parent) {
  setObjectName("HttpViewFrame");
  cv::IGridPresenter& presenter = *this;
  core_ = std::make_unique<cv::THttpViewCore>(presenter, manager ? *manager : cv::GetViewManager(), std::move(setup));
  // Kept for SetViewActive, with the same fallback as the core's manager.
  manager_ = manager ? manager : &cv::GetViewManager();

  // The toolbar from left to right: Start, Stop, Pause (the capture controls), Load and Save (the
  // log tools), Auto Scroll, Clear, then Find, View, Filter, Tools and About (the menus) and Help.
  // The parts made later insert their buttons before Auto Scroll or before Help.
  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName("ToolBar");
  autoScrollAction_ = toolBar_->addAction(tr("Auto Scroll"));
  autoScrollAction_->setObjectName("AutoScrollAction");
  autoScrollAction_->setCheckable(true);
  // The action is checked before toggled is connected, so this initial sync does not call back
  // into the core.
  autoScrollAction_->setChecked(core_->AutoScroll());
  connect(autoScrollAction_, &QAction::toggled, this, [this](bool on) { core_->SetAutoScroll(on); });
  ShowGlyphOnly(*toolBar_, *autoScrollAction_, style()->standardIcon(QStyle::SP_ArrowDown));
  clearAction_ = toolBar_->addAction(tr("Clear"));
  clearAction_->setObjectName("ClearAction");
  // The glyphs the style draws itself, so a desktop without an icon theme shows them too.
  helpAction_ = toolBar_->addAction(tr("Help"));
  helpAction_->setObjectName("HelpAction");
  helpAction_->setShortcut(QKeySequence(Qt::Key_F1));
  // F1 fires only while focus is inside this frame, so several frames in one window each open
  // their own help.
  helpAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ShowGlyphOnly(*toolBar_, *helpAction_, style()->standardIcon(QStyle::SP_TitleBarContextHelpButton));
  // A shortcut works only on an action added to a widget; adding it to the frame makes F1 live for
  // the frame's children.
  addAction(helpAction_);
  // The capture controls insert their buttons before Auto Scroll and take over the Clear action.
  captureControls_ = new THttpCaptureControls(this, *toolBar_, autoScrollAction_, *clearAction_, *core_,
                                              manager ? *manager : cv::GetViewManager(), core_->Setup().edition);
  // If the current grouping includes the web page column, it is replaced by grouping on Process
  // alone; any other grouping is left as it is.
  captureControls_->groupByProcessIfByWebPage = [this] {
    const auto& grouping = core_->Engine().Grouping();
    if (std::find(grouping.begin(), grouping.end(), GridColumn::WebPageID) != grouping.end())
      SetGrouping({GridColumn::Process});
  };
  connect(helpAction_, &QAction::triggered, this, [this] { Guard("THttpViewFrame.HelpActionExecute", [&] { OpenHelp(); }); });

  model_ = new RequestGridModel(core_->Engine(), this);
  // A row dragged out carries the focused request (the request builder takes it).
  model_->DragRequest = [this] { return core_->GetFocusedRequest(); };
  // The single selection model outlives both views, so connections made to it survive a view
  // switch.
  selection_ = new QItemSelectionModel(model_, this);
  gridStack_ = new QStackedWidget(this);
  gridStack_->setObjectName("RequestGridStack");
  tree_ = new QTreeView(gridStack_);
  tree_->setObjectName("RequestGrid");
  tree_->setUniformRowHeights(true);
  tree_->setAllColumnsShowFocus(true);
  tree_->setExpandsOnDoubleClick(true);
  tree_->setIndentation(14);
  SetUpGridView(*tree_, *tree_->header());
  table_ = new QTableView(gridStack_);
  table_->setObjectName("FlatRequestGrid");
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setCornerButtonEnabled(false);
  table_->verticalHeader()->hide();
  // Rows as high as the tree's: uniform sections, never measured per row.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setMinimumSectionSize(1);
  // Every flat row gets one fixed height, the font height plus 4, so the table never measures
  // rows.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  SetUpGridView(*table_, *table_->horizontalHeader());
  gridStack_->addWidget(tree_);
  gridStack_->addWidget(table_);
  // Only the tree starts attached. The table gets the model and the header state the first time
  // grouping is turned off.
  AttachGridView(*tree_);
  activeGrid_ = tree_;
  gridStack_->setCurrentWidget(tree_);
  const bool addon = core_->Setup().edition == cv::Edition::AddOn;
  // Columns that cv::ColumnShown rejects for this edition are hidden on the tree's header only.
  // The table inherits them through saveState/restoreState in SwitchGridView.
  for (int s = 0; s < cv::kGridColumnCount; ++s)
    tree_->header()->setSectionHidden(s, !cv::ColumnShown(RequestGridModel::ColumnAt(s), addon));
  // Expansion is recorded in the engine by group path, so ApplyGroupRows can restore it after the
  // model rebuilds its groups.
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    if (auto g = model_->GroupAt(i)) core_->SetExpanded(g->path, true);
  });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    if (auto g = model_->GroupAt(i)) core_->SetExpanded(g->path, false);
  });
  // A rebuild creates new group rows, so spans and expansion must be applied again.
  connect(model_, &RequestGridModel::GroupsChanged, this, [this] { ApplyGroupRows(); });
  connect(selection_, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    Guard("THttpViewFrame.RequestGridTableViewFocusedRecordChanged", [&] {
      core_->FocusedRecordChanged(model_->RecordAt(current));
      // While the detail view's content tab is active and the core is not flushing, focus goes
      // back to the grid 10 ms later. The lambda reads activeGrid_ when the timer fires, so focus
      // goes to whichever grid is shown then.
      if (detail_ && !core_->Flushing() && detail_->ContentTabActive())
        QTimer::singleShot(10, activeGrid_, [this] { activeGrid_->setFocus(); });
    });
  });
  // Runs after the edition's columns are hidden, so the engine keeps the texts of the shown
  // columns only.
  UpdateKeptColumns();

  detailPanel_ = new QWidget(this);
  detailPanel_->setObjectName("DetailPanel");
  detailPanel_->setLayout(new QVBoxLayout);
  detailPanel_->layout()->setContentsMargins(0, 0, 0, 0);
  detailPanel_->hide();
  // The grid keeps its height as the view grows or shrinks; the detail panel takes the change.
  splitter_ = new ResizeReportingSplitter(Qt::Vertical, this, [this] { ApplyGridHeight(); });
  splitter_->setObjectName("GridSplitter");
  splitter_->addWidget(gridStack_);
  splitter_->addWidget(detailPanel_);
  // Stretch factors 0 and 1 send any extra room to the detail panel, and ApplyGridHeight then pins
  // the grid.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // A user drag records the grid's new height as the height to keep.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { gridHeight_ = splitter_->sizes().front(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar_);
  layout->addWidget(splitter_);

  // The tip is a child of the frame but not part of the layout; PlaceTip positions it so it floats
  // over the toolbar area.
  tip_ = new QLabel(QStringLiteral("  Waiting..."), this);
  tip_->setObjectName("TipStaticText");
  tip_->setFrameShape(QFrame::Box);
  tip_->setMargin(4);
  tip_->hide();
  tipTimer_ = new QTimer(this);
  tipTimer_->setObjectName("InfoTipTimer");
  tipTimer_->setSingleShot(true);
  connect(tipTimer_, &QTimer::timeout, this, [this] {
    tip_->hide();
    PlaceTip();
  });

  flushTimer_ = new QTimer(this);
  flushTimer_->setObjectName("AddRequestToGridTimer");
  // This is only the first interval; the core changes it later through SetFlushInterval.
  flushTimer_->setInterval(cv::kFirstFlushInterval);
  connect(flushTimer_, &QTimer::timeout, this,
          [this] { Guard("THttpViewFrame.AddRequestToGridTimerTimer", [&] { core_->OnFlushTimer(); }); });
  flushTimer_->start();
  // The buttons start from the manager's current state, because another view may already be
  // capturing.
  core_->SetCaptureButtons((manager ? *manager : cv::GetViewManager()).IsCapturing());
  captureControls_->SyncButtons();
  // The record menu holds the log tools' compare actions and the detail view's raw-data action, and
  // opens on the detail view's grids: both are made before it.
  logTools_ = new TViewLogTools(*this, manager);
  // On this first call menus_ is still null, so GetDetailFrame skips its calls to the menus.
  TRequestViewFrame& detail = GetDetailFrame();
  menus_ = new TGridMenus(*this, manager ? *manager : cv::GetViewManager(), *logTools_, detail);
  AttachViewTools(*this);
  ApplyGroupRows();
  finder_ = new TCaptureViewFinder(*this);
}

// The timer is stopped so no flush runs during teardown. core_, whose engine the model reads, is
// destroyed after this body but before QWidget's destructor deletes the child views and the model,
// so both views are detached first.
THttpViewFrame::~THttpViewFrame() {
  flushTimer_->stop();
  tree_->setModel(nullptr);
  table_->setModel(nullptr);
}

void THttpViewFrame::SetUpGridView(QAbstractItemView& view, QHeaderView& header) {
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setTextElideMode(Qt::ElideRight);
  // Every other visible row tinted across the whole row, the tree's indent included (starting
  // widths, order and grouping come from the menus' default layout).
  view.setAlternatingRowColors(true);
  QPalette palette = view.palette();
  const cv::Rgb even = *cv::LookOf(cv::GridStyle::EvenLine).background;
  palette.setColor(QPalette::AlternateBase, QColor(even.r, even.g, even.b));
  view.setPalette(palette);
  view.setDragEnabled(true);
  view.setDragDropMode(QAbstractItemView::DragOnly);
  // Each view gets its own delegate, owned by the view.
  view.setItemDelegate(new RequestGridDelegate(*model_, &view));
  header.setSectionsMovable(true);
  header.setStretchLastSection(false);
  header.setSortIndicatorShown(true);
  // Both headers start with their sort indicator on the NO. column, ascending.
  header.setSortIndicator(RequestGridModel::SectionOf(GridColumn::SeqNO), Qt::AscendingOrder);
  header.setSectionsClickable(true);
  connect(&header, &QHeaderView::sectionClicked, this, [this](int section) {
    const GridColumn c = RequestGridModel::ColumnAt(section);
    // The time-line column does not sort.
    if (c == GridColumn::TimeLine) return;
    const auto& engine = core_->Engine();
    // Clicking the column already sorted ascending sorts it descending; any other click sorts
    // ascending. For example, Size ascending becomes Size descending, and a further click returns
    // it to ascending.
    const bool ascending = !(engine.SortColumn() == c && engine.SortAscending());
    Guard("THttpViewFrame.SortBy", [&] { SortBy(c, ascending ? Qt::AscendingOrder : Qt::DescendingOrder); });
  });
  // Shown or hidden columns change what the engine keeps as rows come in.
  connect(&header, &QHeaderView::sectionResized, this, [this, &header](int, int oldSize, int newSize) {
    // Both headers are connected, but only the shown one counts. Only a width change to or from
    // zero is a hide or show: 80→0 updates the kept columns, while 80→120 does not.
    if (&header == &GridHeader() && (oldSize == 0) != (newSize == 0)) UpdateKeptColumns();
  });
}

void THttpViewFrame::AttachGridView(QAbstractItemView& view) {
  // setModel gives the view a new selection model of its own. The view's previous selection model
  // and the new one are deleted, except when either is the shared one, so neither leaks.
  QItemSelectionModel* empty = view.selectionModel();
  view.setModel(model_);
  QItemSelectionModel* own = view.selectionModel();
  view.setSelectionModel(selection_);
  if (own != selection_) delete own;
  if (empty && empty != selection_) delete empty;
}

void THttpViewFrame::DetachGridView(QAbstractItemView& view) { view.setModel(nullptr); }

void THttpViewFrame::SwitchGridView(bool flat, const std::function<void()>& change) {
  QAbstractItemView* to = flat ? static_cast<QAbstractItemView*>(table_) : tree_;
  // When the view stays the same, only the change runs: no detach and no header copy.
  if (to == activeGrid_) {
    change();
    return;
  }
  QAbstractItemView* from = activeGrid_;
  // The outgoing header's state, covering sizes, order, hidden sections and sort indicator, is
  // saved before the views change.
  const QByteArray header = GridHeader().saveState();
  const bool focused = from->hasFocus();
  // The model changes with neither view attached: the shared selection follows it by itself.
  DetachGridView(*from);
  change();
  AttachGridView(*to);
  // activeGrid_ must change before restoreState, because GridHeader picks its header from
  // activeGrid_.
  activeGrid_ = to;
  GridHeader().restoreState(header);
  gridStack_->setCurrentWidget(to);
  // The kept columns are recomputed from the header that is now shown.
  UpdateKeptColumns();
  if (!flat) ApplyGroupRows();
  if (focused) to->setFocus();
  // The shared selection keeps the current index, so the new view scrolls to it.
  if (selection_->currentIndex().isValid()) to->scrollTo(selection_->currentIndex());
  emit GridViewChanged(to);
}

bool THttpViewFrame::IsRequestGrid(const QAbstractItemView* view) const noexcept {
  return view && (view == tree_ || view == table_);
}

QHeaderView& THttpViewFrame::GridHeader() const noexcept {
  // The header is chosen by activeGrid_, so it is always the shown view's.
  return activeGrid_ == table_ ? *table_->horizontalHeader() : *tree_->header();
}

void THttpViewFrame::ResizeColumnToContents(int section) {
  if (activeGrid_ == table_)
    table_->resizeColumnToContents(section);
  else
    tree_->resizeColumnToContents(section);
}

void THttpViewFrame::UpdateKeptColumns() {
  std::vector<GridColumn> shown;
  const QHeaderView& header = GridHeader();
  // The loop walks logical sections in model order, not in the order the user has dragged the
  // columns into.
  for (int s = 0; s < cv::kGridColumnCount; ++s)
    if (!header.isSectionHidden(s)) shown.push_back(RequestGridModel::ColumnAt(s));
  core_->SetKeptColumns(shown);
}

// Exceptions never leave a Qt slot through here. std::exceptions go to ApplicationException, and
// anything else is traced under the routine's name.
void THttpViewFrame::Guard(const char* routine, const std::function<void()>& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    ApplicationException(e);
  } catch (...) {
    vx::TraceException(routine);
  }
}

void THttpViewFrame::ApplicationException(const std::exception& e) {
  // Network errors become a red tip (kind 1) lasting 5000 ms. Other exceptions are only traced,
  // with their class name when it is known.
  if (auto* net = dynamic_cast<const wi::EWiNetException*>(&e)) {
    ShowInfoTip(QString::fromLatin1(net->what()), 1, 5000);
    return;
  }
  if (auto* ve = dynamic_cast<const vx::Exception*>(&e))
    vx::Trace(std::string(ve->ClassName()) + ":" + ve->what());
  else
    vx::Trace(std::string("std::exception:") + e.what());
}

void THttpViewFrame::SetDetailView(cv::IDetailView* detail, QWidget* widget) {
  detail_ = detail;
  core_->SetDetailView(detail);
  // A null widget sets the detail view without touching the panel or showing it.
  if (widget) {
    detailPanel_->layout()->addWidget(widget);
    detailPanel_->show();
  }
}

TRequestViewFrame& THttpViewFrame::GetDetailFrame() {
  if (!detailFrame_) {
    // The frame is made once, as a child of the detail panel; later calls return the same one.
    detailFrame_ = new TRequestViewFrame(core_->Setup().edition, detailPanel_);
    detailFrame_->SetAllRequests(core_->AllRequestsSummary());
    SetDetailView(detailFrame_, detailFrame_);
    connect(detailFrame_, &TRequestViewFrame::summaryPanelClosed, this, [this] {
      if (menus_) menus_->SetSummaryPanelShown(false);
    });
    connect(detailFrame_, &TRequestViewFrame::statusFilterRequested, this,
            [this](const QString& status) { FilterOnStatus(status); });
    // The menus' current summary-panel state is applied to the newly made frame.
    if (menus_) menus_->SetSummaryPanelShown(menus_->SummaryPanelShown());
  }
  return *detailFrame_;
}

void THttpViewFrame::FilterOnStatus(const QString& statusText) {
  cv::FilterNode condition;
  condition.column = GridColumn::HttpResult;
  condition.op = cv::FilterOperator::Equal;
  // The status text becomes the single Equal condition on the HTTP result column, under the
  // criteria's root.
  condition.values = {UiTextToBytes(statusText)};
  cv::FilterCriteria criteria;
  criteria.root.children.push_back(std::move(condition));
  logTools_->ApplyFilter(std::move(criteria));
}

void THttpViewFrame::SetGrouping(const std::vector<GridColumn>& columns) {
  QHeaderView& header = GridHeader();
  // The old grouping columns are shown and the new ones hidden on the current header before the
  // switch. This way saveState carries the new hidden flags to the view that is shown next. For
  // example, going from {Process} to {} shows the Process column again and switches to the table.
  for (GridColumn c : core_->Engine().Grouping()) header.setSectionHidden(RequestGridModel::SectionOf(c), false);
  for (GridColumn c : columns) header.setSectionHidden(RequestGridModel::SectionOf(c), true);
  // An empty list of columns means the flat table.
  SwitchGridView(columns.empty(), [&] { core_->SetGrouping(columns); });
  emit GroupingChanged();
}

void THttpViewFrame::SortBy(GridColumn column, Qt::SortOrder order) {
  // The indicator is set directly, because the header's own sectionClicked sorting is replaced by
  // the engine's sort.
  GridHeader().setSortIndicator(RequestGridModel::SectionOf(column), order);
  core_->SortBy(column, order == Qt::AscendingOrder);
  // The top row shows after sorting.
  activeGrid_->scrollToTop();
}

void THttpViewFrame::ApplyGroupRows() {
  // Group rows span the grid; expansion follows the engine's state, kept by group path.
  if (activeGrid_ != tree_) return;
  const auto& engine = core_->Engine();
  // The group tree is walked depth-first with an explicit stack, starting at the engine's root.
  std::vector<const cv::GridGroup*> todo{&engine.Root()};
  while (!todo.empty()) {
    const cv::GridGroup* g = todo.back();
    todo.pop_back();
    const QModelIndex parent = model_->IndexOfGroup(*g);
    for (const auto& child : g->groups) {
      // Each group row is spanned across all columns under its parent's index.
      tree_->setFirstColumnSpanned(child->row, parent, true);
      const QModelIndex i = model_->IndexOfGroup(*child);
      // A group is touched only where the tree's expansion differs from the engine's.
      if (engine.IsExpanded(child->path) != tree_->isExpanded(i)) tree_->setExpanded(i, engine.IsExpanded(child->path));
      todo.push_back(child.get());
    }
  }
}

bool THttpViewFrame::WindowActive() { return window() == QApplication::activeWindow(); }

void THttpViewFrame::SetFlushInterval(int milliseconds) { flushTimer_->setInterval(milliseconds); }

void THttpViewFrame::SetFlushTimerEnabled(bool enabled) {
  if (enabled)
    flushTimer_->start();
  else
    flushTimer_->stop();
}

void THttpViewFrame::SetClearEnabled(bool enabled) { clearAction_->setEnabled(enabled); }

void THttpViewFrame::CaptureButtonsChanged() {
  if (captureControls_) captureControls_->SyncButtons();
}

// The model is made after the core: nothing changes the engine before.
void THttpViewFrame::BeforeInsert(const cv::GridGroup& parent, int32_t first, int32_t last) {
  if (model_) model_->BeforeInsert(parent, first, last);
}
void THttpViewFrame::AfterInsert() {
  if (model_) model_->AfterInsert();
}
void THttpViewFrame::BeforeRebuild() {
  if (model_) model_->BeforeRebuild();
}
void THttpViewFrame::AfterRebuild() {
  if (model_) model_->AfterRebuild();
}
void THttpViewFrame::ChangeApplied(const cv::GridChange& change) {
  if (model_) model_->ChangeApplied(change);
}
char THttpViewFrame::DecimalPoint() { return RequestGridModel::LocaleDecimalPoint(); }

// The record at the viewport's top-left pixel. A group row or an empty viewport gives whatever
// RecordAt returns for it, which SelectedRecords treats as no record when negative.
int32_t THttpViewFrame::TopRecord() { return model_->RecordAt(activeGrid_->indexAt(QPoint(1, 1))); }

void THttpViewFrame::SetTopRecord(int32_t record) {
  const QModelIndex i = model_->IndexOfRecord(record);
  // Scrolling happens only when the record is in the model and not already at the top.
  if (i.isValid() && model_->RecordAt(activeGrid_->indexAt(QPoint(1, 1))) != record)
    activeGrid_->scrollTo(i, QAbstractItemView::PositionAtTop);
}

int32_t THttpViewFrame::FocusedRecord() { return model_->RecordAt(selection_->currentIndex()); }

void THttpViewFrame::FocusRecord(int32_t record) {
  const QModelIndex i = model_->IndexOfRecord(record);
  if (!i.isValid()) return;
  // The selection becomes this one row and the current index moves to it.
  selection_->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  activeGrid_->scrollTo(i);
}

void THttpViewFrame::ExpandToRecord(int32_t record) {
  // Opens the groups only: no scrolling, whatever AutoScroll says.
  if (activeGrid_ != tree_) return;
  for (QModelIndex p = model_->IndexOfRecord(record).parent(); p.isValid(); p = p.parent())
    if (!tree_->isExpanded(p)) tree_->setExpanded(p, true);
}

std::vector<int32_t> THttpViewFrame::SelectedRecords() {
  std::vector<int32_t> out;
  for (const QModelIndex& i : selection_->selectedRows())
    if (const int32_t r = model_->RecordAt(i); r >= 0) out.push_back(r);
  return out;
}

void THttpViewFrame::ShowInfoTip(const QString& text, int kind, int milliseconds) {
  // Hiding first, then restarting the timer, gives a new tip its full time even when an older tip
  // is still showing.
  tip_->hide();
  tip_->setText(text);
  const cv::Rgb c = cv::InfoTipColor(kind);
  tip_->setStyleSheet(QStringLiteral("QLabel { background: rgb(%1,%2,%3); color: white; border: 1px solid black; }")
                          .arg(c.r)
                          .arg(c.g)
                          .arg(c.b));
  // The label is sized before PlaceTip, which uses its width.
  tip_->adjustSize();
  tip_->show();
  PlaceTip();
  tip_->raise();
  tipTimer_->start(milliseconds);
}

void THttpViewFrame::PlaceTip() {
  const int top = toolBar_->isVisible() ? toolBar_->height() + 4 : 4;
  // The tip sits 16 px from the right edge and 4 px below the toolbar, or 4 px from the top when
  // the toolbar is hidden. For example, a frame 800 wide and a tip 200 wide give x = 584.
  tip_->move(width() - tip_->width() - 16, top);
}

void THttpViewFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the tip pinned to the right edge as the frame changes width.
  PlaceTip();
}

void THttpViewFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The splitter has its height now: the grid takes the height it was given before, or its first
  // share of the room (three fifths).
  if (shownOnce_) return;
  shownOnce_ = true;
  if (!gridHeight_) {
    const QList<int> sizes = splitter_->sizes();
    // For example, splitter sizes {300, 200} give a grid height of 500 * 3 / 5 = 300.
    gridHeight_ = std::accumulate(sizes.begin(), sizes.end(), 0) * 3 / 5;
  }
  ApplyGridHeight();
}

void ShowGlyphOnly(QToolBar& toolBar, QAction& action, const QIcon& glyph) {
  action.setIcon(glyph);
  action.setIconVisibleInMenu(false);
  // widgetForAction returns null when the action is not on this toolbar. In that case only the
  // icon is set.
  if (auto* button = qobject_cast<QToolButton*>(toolBar.widgetForAction(&action)))
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void THttpViewFrame::BeginWaitOperation() { cvqt::BeginWaitOperation(this); }

void THttpViewFrame::EndWaitOperation() { cvqt::EndWaitOperation(this); }

}  // namespace cvqt
