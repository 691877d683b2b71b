/*
 * Lets the user search the captured requests and the request shown in detail. TCaptureViewFinder
 * answers the view's Find action and, on first use, builds a RequestViewFinderTabs over the detail
 * frame and a cv::TwiUIFinder over it. Find Next copies the found position from the options into
 * the grid menus' find state, lets TGridMenus::FindNext walk the rows through three hooks, and
 * copies the position back. The finder reaches the detail view only through RequestViewFinderTabs,
 * which hands out TableGrid and ViewerEditor adapters over the Qt grids and Scintilla editors.
 */
#include "cvqt/forms/CaptureViewFinder.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <algorithm>
#include <optional>

#include "cvqt/dialogs/FindDialog.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/PostDataFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/StreamViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/ByteText.h"
#include "cvqt/utils/SlotGuard.h"
#include "wi/Request.h"

namespace cvqt {

namespace {

using cv::DetailTab;
using cv::FinderControl;

// A grid of the detail view: its rows and its visible columns in display order.
class TableGrid : public cv::IFinderGrid {
 public:
  // Maps each visible column, in display order, to its logical index. For example, with visual
  // order 2,0,1 and logical column 0 hidden, columns_ is {2,1}, so the finder's column 1 reads
  // logical column 1.
  explicit TableGrid(QTableWidget* grid) : grid_(grid) {
    const QHeaderView* header = grid_->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
      const int logical = header->logicalIndex(visual);
      // Hidden columns are left out, so the finder can neither match text in them nor focus them.
      if (!grid_->isColumnHidden(logical)) columns_.push_back(logical);
    }
  }
  int RowCount() override { return grid_->rowCount(); }
  int ColumnCount() override { return static_cast<int>(columns_.size()); }
  std::string CellText(int row, int column) override {
    const QTableWidgetItem* item = grid_->item(row, columns_[static_cast<size_t>(column)]);
    return item ? UiTextToBytes(item->text()) : std::string();
  }
  // Without a valid current index there is no focused row, which reports -1.
  int FocusedRow() override { return grid_->currentIndex().isValid() ? grid_->currentRow() : -1; }
  void FocusCell(int row, int column) override {
    grid_->setCurrentCell(row, columns_[static_cast<size_t>(column)]);
    // Scrolling to the new current item brings a match on an off-screen row into view.
    if (QTableWidgetItem* item = grid_->currentItem()) grid_->scrollToItem(item);
  }

 private:
  QTableWidget* grid_;
  std::vector<int> columns_;
};

// A text viewer's own search from the caret (past the selection, which holds the previous match).
class ViewerEditor : public cv::IFinderEditor {
 public:
  explicit ViewerEditor(TSynEdtV3Frame* frame) : editor_(frame->Editor()) {}
  void MoveCaretToEnd(bool atEnd) override {
    const int last = std::max(0, editor_->lines() - 1);
    const int line = atEnd ? last : 0;
    const int index = atEnd ? editor_->lineLength(last) : 0;
    editor_->setSelection(line, index, line, index);
    editor_->setCursorPosition(line, index);
  }
  bool FindFromCaret(const std::string& text, bool matchCase, bool wholeWord, bool backwards) override {
    int line, index;
    if (editor_->hasSelectedText()) {
      int l1, i1, l2, i2;
      editor_->getSelection(&l1, &i1, &l2, &i2);
      // A backward search starts at the selection's start and a forward one at its end, so the
      // match just found is skipped.
      line = backwards ? l1 : l2;
      index = backwards ? i1 : i2;
    } else {
      editor_->getCursorPosition(&line, &index);
    }
    // The text is matched literally (not as a regular expression) and never wraps, so a search
    // that fails here leaves the finder free to move on to the next control or request.
    return editor_->findFirst(BytesToUiText(text), false, matchCase, wholeWord, /*wrap=*/false, !backwards, line,
                              index);
  }

 private:
  QsciScintilla* editor_;
};

}  // namespace

// The adapters of the controls searched last; made again for each search, since the frames behind
// them are made on first use.
struct RequestViewFinderTabs::Adapters {
  // emplace destroys the previous adapter, so a pointer from Grid or Editor stays valid only until
  // the next call of the same kind.
  std::optional<TableGrid> grid;
  std::optional<ViewerEditor> editor;
};

RequestViewFinderTabs::RequestViewFinderTabs(TRequestViewFrame& view)
    : view_(view), adapters_(std::make_unique<Adapters>()) {}

RequestViewFinderTabs::~RequestViewFinderTabs() = default;

bool RequestViewFinderTabs::HasRequest() { return view_.Request() != nullptr; }

DetailTab RequestViewFinderTabs::ActiveTab() {
  // The page control's tab order must match the values of DetailTab, because the index is cast
  // straight to the enum.
  return static_cast<DetailTab>(view_.RequestViewPageControl->currentIndex());
}

void RequestViewFinderTabs::FillTab(DetailTab tab) {
  // Without a request no tab is filled, and unknown tabs are ignored.
  if (!view_.Request()) return;
  switch (tab) {
    case DetailTab::Headers: return view_.ShowHeaders();
    case DetailTab::Content: return view_.ShowContent();
    case DetailTab::Cookies: return view_.ShowCookies();
    case DetailTab::QueryString: return view_.ShowQueryString();
    case DetailTab::PostData: return view_.ShowPostData();
    case DetailTab::Stream: return view_.ShowStream();
    default: return;
  }
}

bool RequestViewFinderTabs::HasQueryString() { return view_.Request() && cv::HasQueryString(*view_.Request()); }

bool RequestViewFinderTabs::HasPostData() { return view_.Request() && cv::HasPostData(*view_.Request()); }

bool RequestViewFinderTabs::ContentEditorSearchable() {
  QTabWidget* pages = view_.GetContentFrame()->HttpContentPageControl;
  // Index 0 is the Editor page; the editor counts as searchable only while the tab bar is shown
  // and that page is visible.
  return !pages->tabBar()->isHidden() && pages->isTabVisible(0);
}

cv::PostDataPage RequestViewFinderTabs::ActivePostDataPage() {
  const TPostDataFrame* frame = view_.GetPostDataFrame();
  const QWidget* page = frame->PostDataPageControl->currentWidget();
  if (page == frame->PostTextDataTabSheet) return cv::PostDataPage::Text;
  if (page == frame->BrowserTabSheet) return cv::PostDataPage::Browser;
  // Any page other than the text and browser pages counts as the grid.
  return cv::PostDataPage::Grid;
}

cv::IFinderGrid* RequestViewFinderTabs::Grid(FinderControl control) {
  QTableWidget* grid = nullptr;
  switch (control) {
    case FinderControl::RequestHeaders: grid = view_.RequestHeadersGrid; break;
    case FinderControl::ResponseHeaders: grid = view_.ResponseHeadersGrid; break;
    case FinderControl::Cookies: grid = view_.CookieGrid; break;
    case FinderControl::SetCookies: grid = view_.SetCookieGrid; break;
    case FinderControl::QueryParams: grid = view_.QueryParamsGrid; break;
    case FinderControl::PostDataGrid: grid = view_.GetPostDataFrame()->PostDataGrid; break;
    default: return nullptr;
  }
  return &adapters_->grid.emplace(grid);
}

cv::IFinderEditor* RequestViewFinderTabs::Editor(FinderControl control) {
  TSynEdtV3Frame* frame = nullptr;
  switch (control) {
    case FinderControl::ContentEditor: frame = view_.GetContentFrame()->GetContentEditor(); break;
    case FinderControl::PostDataText: frame = view_.GetPostDataFrame()->GetEditor(); break;
    case FinderControl::RequestStream: frame = view_.GetStreamFrame()->GetRequestEditor(); break;
    case FinderControl::ResponseStream: frame = view_.GetStreamFrame()->GetResponseEditor(); break;
    default: return nullptr;
  }
  return &adapters_->editor.emplace(frame);
}

void RequestViewFinderTabs::ShowMatch(DetailTab tab, FinderControl control) {
  {
    // The tab holds the match already: it must not be filled again.
    const QSignalBlocker detached(view_.RequestViewPageControl);
    // The signal blocker ends with this block, so only the tab switch is silent and the inner page
    // changes below still signal.
    view_.RequestViewPageControl->setCurrentIndex(static_cast<int>(tab));
  }
  TSynEdtV3Frame* viewer = nullptr;
  switch (control) {
    case FinderControl::ContentEditor: {
      THTTPContentFrame* content = view_.GetContentFrame();
      content->HttpContentPageControl->setCurrentWidget(content->EditorTabSheet);
      viewer = content->GetContentEditor();
      break;
    }
    case FinderControl::PostDataText: viewer = view_.GetPostDataFrame()->GetEditor(); break;
    case FinderControl::RequestStream:
    case FinderControl::ResponseStream: {
      THttpStreamViewFrame* stream = view_.GetStreamFrame();
      stream->MainTabControl->setCurrentIndex(0);  // "Text"
      viewer = control == FinderControl::RequestStream ? stream->GetRequestEditor() : stream->GetResponseEditor();
      break;
    }
    default: break;
  }
  // Scrolls the viewer to the caret, which sits at the match selected by FindFromCaret.
  if (viewer) viewer->Editor()->ensureCursorVisible();
}

// ---- The view's Find ------------------------------------------------------------------------------

TCaptureViewFinder::TCaptureViewFinder(THttpViewFrame& view) : QObject(&view), view_(view) {
  setObjectName("CaptureViewFinder");
  QAction* find = view_.Menus().FindAction;
  find->setEnabled(true);
  connect(find, &QAction::triggered, this,
          [this] { Guarded(&view_, "THttpViewFrame.FindActionExecute", [this] { Find(); }); });
}

TCaptureViewFinder::~TCaptureViewFinder() = default;

TwiFindDlg* TCaptureViewFinder::Dialog() const { return dialog_.data(); }

void TCaptureViewFinder::Find() {
  if (!finder_) {
    tabs_ = std::make_unique<RequestViewFinderTabs>(view_.GetDetailFrame());
    finder_ = std::make_unique<cv::TwiUIFinder>(tabs_.get(), options_);
  }
  // The dialog is made on the first call and then this call returns. QPointer becomes null if the
  // dialog is destroyed, so a later call makes it again; otherwise the existing dialog is shown,
  // raised and activated.
  if (!dialog_) {
    dialog_ = ShowFindDialog(options_, &view_,
                             [this] { Guarded(&view_, "TwiFindDlg.FindNextBtnClick", [this] { FindNext(); }); });
    return;
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

bool TCaptureViewFinder::FindNext() {
  if (!finder_) {
    tabs_ = std::make_unique<RequestViewFinderTabs>(view_.GetDetailFrame());
    finder_ = std::make_unique<cv::TwiUIFinder>(tabs_.get(), options_);
  }
  // An empty search text returns false before the cursor or the find state are touched.
  if (options_.FindText.empty()) return false;
  // A walk over a large capture takes a moment (about 10 us a request): the cursor says so.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor restores the cursor on every return and on an exception thrown by the grid
  // walk.
  const struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  TGridMenus& menus = view_.Menus();
  cv::FindState& state = menus.FindState();
  // The options hold the found position; a reset there (new text or direction) starts over.
  state.foundRecord = options_.Found_RecIdx;
  state.initialRecord = options_.Found_InitRecIdx;
  TGridMenus::FindHooks hooks;
  // Each row is tested by the finder. When the detail search runs out, it reports that through
  // findNextInDetail, and each hit is shown by ShowFoundMatch.
  hooks.matches = [this](const vx::Ref<wi::IwiRequest>& request) { return finder_->MatchRequest(*request); };
  hooks.findNextInDetail = [this] { return finder_->SearchTabs(false); };
  hooks.showMatch = [this](const vx::Ref<wi::IwiRequest>&) { ShowFoundMatch(); };
  const bool found = menus.FindNext(BytesToUiText(options_.FindText), options_.Backward(), hooks);
  // Copying the state back keeps the next Find Next going on from this match.
  options_.Found_RecIdx = state.foundRecord;
  options_.Found_InitRecIdx = state.initialRecord;
  return found;
}

void TCaptureViewFinder::ShowFoundMatch() {
  TRequestViewFrame& detail = view_.GetDetailFrame();
  const int32_t record = view_.Menus().FindState().foundRecord;
  // The request at the found record is shown only if it differs from the one already shown, so the
  // detail tabs are not filled again for every match in the same request.
  if (auto request = view_.Core().GetRequestAtRecord(record); request && detail.Request() != request)
    detail.ShowRequest(request);
  DetailTab tab = DetailTab::Headers;
  switch (options_.Found_Scope) {
    case cv::TFindScopeType::ftURLs: {
      // Only the URL column is focused and the Headers tab shown.
      const QModelIndex url = view_.Model().IndexOfRecord(record, RequestGridModel::SectionOf(cv::GridColumn::URL));
      // NoUpdate moves the current cell to the URL column without changing the row selection.
      if (url.isValid()) view_.RequestGrid().selectionModel()->setCurrentIndex(url, QItemSelectionModel::NoUpdate);
      detail.ShowPage(static_cast<int>(DetailTab::Headers));
      return;
    }
    case cv::TFindScopeType::ftHeaders: tab = DetailTab::Headers; break;
    case cv::TFindScopeType::ftContent: tab = DetailTab::Content; break;
    case cv::TFindScopeType::ftCookies: tab = DetailTab::Cookies; break;
    case cv::TFindScopeType::ftQueryStrings: tab = DetailTab::QueryString; break;
    case cv::TFindScopeType::ftPostData: tab = DetailTab::PostData; break;
    case cv::TFindScopeType::ftStream: tab = DetailTab::Stream; break;
    // With no scope set, the shown request stays as it is and no tab is chosen.
    case cv::TFindScopeType::ftNone: return;
  }
  detail.ShowPage(static_cast<int>(tab));
  // After its tab is shown, the finder searches the tabs again with true, to put the match into
  // view.
  finder_->SearchTabs(true);
}

}  // namespace cvqt
