/*
 * Shows a two-column caption/value table for either the focused page or process group, or the
 * all-captured summary, depending on the selected tab. ShowPage and ShowProcess look the group up,
 * and ShowGroup asks cv::NeedsRefresh whether the card is out of date. RefreshCard rebuilds rows_
 * with cv::BuildSummaryCard and rewrites the grid from it, so grid row i always matches rows_[i].
 * The context menu and the double-click handler read rows_. A timer rebuilds the card while the
 * window is active and the shown summary reports an estimated size. Double-clicking a status-code
 * or error row emits filterRequested.
 */
#include "cvqt/forms/SummaryViewFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "cvqt/utils/ByteText.h"
#include "vx/Exceptions.h"
#include "vx/Trace.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace cvqt {

TSummaryViewFrame::TSummaryViewFrame(cv::Edition edition, QWidget* parent) : QWidget(parent), edition_(edition) {
  setObjectName("SummaryViewFrame");
  TabControl = new QTabBar(this);
  TabControl->setObjectName("TabControl");
  TabControl->addTab(QString::fromLatin1(cv::SummaryFirstTabCaption(edition_)));
  TabControl->addTab(QString::fromLatin1(cv::kAllCapturedTab));
  TabControl->setExpanding(false);
  // No rows at first and two columns: caption in column 0, value in column 1.
  SummaryGrid = new QTableWidget(0, 2, this);
  SummaryGrid->setObjectName("SummaryGrid");
  SummaryGrid->setFrameShape(QFrame::NoFrame);
  SummaryGrid->horizontalHeader()->hide();
  SummaryGrid->verticalHeader()->hide();
  SummaryGrid->setShowGrid(false);
  SummaryGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SummaryGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  SummaryGrid->setColumnWidth(0, 120);
  SummaryGrid->horizontalHeader()->setStretchLastSection(true);
  SummaryGrid->setContextMenuPolicy(Qt::CustomContextMenu);

  PopupMenu = new QMenu(this);
  RefreshAction = PopupMenu->addAction("Refresh", this, [this] { RefreshCard(); });
  PopupMenu->addSeparator();
  CopyCellAction = PopupMenu->addAction("Copy Cell", this, [this] {
    if (auto* item = SummaryGrid->currentItem()) QApplication::clipboard()->setText(item->text());
  });
  // Copy Cell is created but hidden, so the menu shows only Refresh and Copy All Rows.
  CopyCellAction->setVisible(false);
  CopyAllRowsAction = PopupMenu->addAction("Copy All Rows", this, [this] {
    QString text;
    // Built from rows_, not from the grid items: one line per row, caption and value separated by
    // a tab.
    for (const auto& r : rows_) text += BytesToUiText(r.caption) + "\t" + BytesToUiText(r.value) + "\n";
    QApplication::clipboard()->setText(text);
  });
  connect(SummaryGrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu->popup(SummaryGrid->viewport()->mapToGlobal(p)); });
  connect(SummaryGrid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // Checked against rows_, which has exactly as many entries as the grid has rows after
    // RefreshCard.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const cv::SummaryRow& r = rows_[static_cast<size_t>(row)];
    if (r.kind == cv::SummaryRowKind::StatusCode || r.kind == cv::SummaryRowKind::Error)
      emit filterRequested(BytesToUiText(cv::FilterTextFromCaption(r.caption)));
  });
  connect(TabControl, &QTabBar::currentChanged, this, [this] {
    // Zeroing the tick keeps the previous tab's end time from counting for the new tab, because
    // RefreshCard only records a tick when a summary is shown. The card is rebuilt regardless of
    // NeedsRefresh.
    recordedEndTick_ = 0;
    RefreshCard();
  });
  Compress_UpdateTimer = new QTimer(this);
  Compress_UpdateTimer->setObjectName("Compress_UpdateTimer");
  Compress_UpdateTimer->setInterval(cv::kSummaryRefreshMs);
  connect(Compress_UpdateTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  // Runs for the frame's whole life; TimerTick decides whether a tick does anything.
  Compress_UpdateTimer->start();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Room on the right of the tabs for the panel's close button.
  auto* tabRow = new QHBoxLayout;
  // 20 pixels are kept free on the right of the tab row.
  tabRow->setContentsMargins(0, 0, 20, 0);
  tabRow->addWidget(TabControl);
  tabRow->addStretch();
  layout->addLayout(tabRow);
  layout->addWidget(SummaryGrid);
}

wi::IwiSummaryInfo* TSummaryViewFrame::ShownSummary() {
  // Index 1 is the all-captured tab. If SetAllRequests was never given a summary, this returns
  // null.
  if (TabControl->currentIndex() == 1) return all_.get();
  return group_.get();
}

void TSummaryViewFrame::ShowGroup(const vx::Ref<wi::IwiRequestGroupInfo>& group) {
  // The old pointer is only compared, never dereferenced, so it can be taken before group_ is
  // replaced.
  const void* before = group_.get();
  group_ = group;
  wi::IwiSummaryInfo* shown = ShownSummary();
  const bool allCaptured = TabControl->currentIndex() == 1;
  // The group counts are passed only on the all-captured tab, so on the group tab a new page or
  // process cannot by itself trigger a rebuild. With no shown summary the end tick goes in as 0.
  if (cv::NeedsRefresh(before, group_.get(), shown ? shown->GetTimeEnd() : 0, recordedEndTick_,
                       allCaptured ? GroupCount() : 0, allCaptured ? shownGroupCount_ : 0))
    RefreshCard();
}

void TSummaryViewFrame::ShowPage(uint32_t pageId) {
  // The page id is looked up as a signed 32-bit variant key.
  ShowGroup(wi::WebPageInfoMgr()->Find(vx::Variant(static_cast<int32_t>(pageId))));
}

void TSummaryViewFrame::ShowProcess(const std::string& name) { ShowGroup(wi::ProcessInfoMgr()->FindByName(name)); }

// all_ is kept; the rebuilt card simply has no group or summary.
void TSummaryViewFrame::Clear() {
  group_ = nullptr;
  RefreshCard();
}

void TSummaryViewFrame::RefreshCard() {
  ++refreshes_;
  cv::SummaryCardInput in;
  in.edition = edition_;
  in.allCaptured = TabControl->currentIndex() == 1;
  // Without a group no summary is passed even on the all-captured tab, so that tab shows an empty
  // card until a group is focused.
  if (group_) {
    in.summary = ShownSummary();
    in.groupName = group_->GetName();
    in.groupCount = GroupCount();
  }
  // Stays 0 when no group was shown, matching the count ShowGroup compares against.
  shownGroupCount_ = in.groupCount;
  rows_ = cv::BuildSummaryCard(in);
  // Updates are off while the items are replaced so the table repaints once at the end, not once
  // per cell.
  SummaryGrid->setUpdatesEnabled(false);
  // Grows or shrinks the table to the row count. setItem then replaces the items in rows that are
  // kept.
  SummaryGrid->setRowCount(static_cast<int>(rows_.size()));
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const cv::SummaryRow& r = rows_[static_cast<size_t>(i)];
    auto* caption = new QTableWidgetItem(BytesToUiText(r.caption));
    QFont f = caption->font();
    f.setBold(r.kind == cv::SummaryRowKind::Caption);
    caption->setFont(f);
    caption->setBackground(QColor(0xEE, 0xF2, 0xF8));
    SummaryGrid->setItem(i, 0, caption);
    SummaryGrid->setItem(i, 1, new QTableWidgetItem(BytesToUiText(r.value)));
    // Spans persist across rebuilds. A caption row spans both columns, and a row that now holds a
    // value but spanned before is set back to one column.
    if (r.kind == cv::SummaryRowKind::Caption) SummaryGrid->setSpan(i, 0, 1, 2);
    else if (SummaryGrid->columnSpan(i, 0) > 1) SummaryGrid->setSpan(i, 0, 1, 1);
  }
  SummaryGrid->resizeRowsToContents();
  SummaryGrid->setUpdatesEnabled(true);
  // With no summary the previous tick stays, or stays 0 after a tab switch.
  if (in.summary) recordedEndTick_ = in.summary->GetTimeEnd();
}

int32_t TSummaryViewFrame::GroupCount() const {
  // The add-on counts web pages; any other edition counts processes.
  return edition_ == cv::Edition::AddOn ? wi::WebPageInfoMgr()->GetCount() : wi::ProcessInfoMgr()->GetCount();
}

void TSummaryViewFrame::TimerTick() {
  try {
    // Nothing happens without a group or while another window is active, so background views do
    // not rebuild.
    if (!group_ || window() != QApplication::activeWindow()) return;
    // Only a summary whose size is still estimated gets rebuilt on each tick.
    if (wi::IwiSummaryInfo* s = ShownSummary(); s && s->GetSizeEstimated()) RefreshCard();
  } catch (const vx::Exception& e) {
    vx::Trace(std::string("TSummaryViewFrame.Compress_UpdateTimerTimer Raised.") + e.ClassName() + ":" + e.what());
  } catch (const std::exception& e) {
    vx::Trace(std::string("TSummaryViewFrame.Compress_UpdateTimerTimer Raised.std::exception:") + e.what());
  }
}

}  // namespace cvqt
