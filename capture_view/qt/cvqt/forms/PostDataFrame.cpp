/*
 * Shows a request's posted body on three side tabs: a Grid of form fields, a Text editor and a
 * Browser view for XML. ShowRequest gets the decoded body through decoded_, which it clears when
 * the request changes. It then decides which tabs apply, fills them and picks the one to show. The
 * editor and browser frames are made only when GetEditor or GetBrowser is first called. Clear
 * returns everything to the no-request state, and UpdateTabBar hides the tab bar when fewer than
 * two tabs are visible.
 */
#include "cvqt/forms/PostDataFrame.h"

#include <Qsci/qsciscintilla.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "cv/TextViewer.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/utils/ByteText.h"
#include "vx/CaseFold.h"
#include "vx/StringList.h"
#include "vx/Trace.h"
#include "wi/HttpHeader.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace cvqt {

namespace {

// The page gets a zero-margin vertical layout, so later code can add its widget through
// page->layout().
QWidget* Sheet(QTabWidget* tabs, const char* name, const char* caption) {
  auto* w = new QWidget;
  w->setObjectName(name);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  tabs->addTab(w, caption);
  return w;
}

}  // namespace

TPostDataFrame::TPostDataFrame(cv::Edition edition, QWidget* parent) : QWidget(parent), edition_(edition) {
  setObjectName("PostDataFrame");
  PostInfoEdit = new QLineEdit(this);
  PostInfoEdit->setObjectName("PostInfoEdit");
  PostInfoEdit->setReadOnly(true);
  PostInfoEdit->setFrame(false);
  PostInfoEdit->setFixedHeight(22);
  PostDataPageControl = new QTabWidget(this);
  PostDataPageControl->setObjectName("PostDataPageControl");
  PostDataPageControl->setTabPosition(QTabWidget::West);
  PostTabFormDataSheet = Sheet(PostDataPageControl, "PostTabFormDataSheet", "Grid");
  PostTextDataTabSheet = Sheet(PostDataPageControl, "PostTextDataTabSheet", "Text");
  BrowserTabSheet = Sheet(PostDataPageControl, "BrowserTabSheet", "Browser");

  // Columns 2 and 3, the file name and attributes, are hidden by FillGrid for URL-encoded bodies.
  PostDataGrid = new QTableWidget(0, 4, PostTabFormDataSheet);
  PostDataGrid->setObjectName("PostDataGrid");
  PostDataGrid->setHorizontalHeaderLabels({"Parameter Name", "Value", "FileName", "Attributes"});
  PostDataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PostDataGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  PostDataGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  PostDataGrid->setShowGrid(false);
  PostDataGrid->setWordWrap(true);
  PostDataGrid->setSortingEnabled(true);
  PostDataGrid->verticalHeader()->hide();
  PostDataGrid->horizontalHeader()->setStretchLastSection(true);
  PostTabFormDataSheet->layout()->addWidget(PostDataGrid);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(PostInfoEdit);
  layout->addWidget(PostDataPageControl);
  // Starts with the info text for no body, the same text Clear sets.
  SetInfo(cv::PostInfoText("", 0));
}

// The editor is made on first call and placed in the Text page; each later call returns the same
// one.
TSynEdtV3Frame* TPostDataFrame::GetEditor() {
  if (!editor_) {
    editor_ = new TSynEdtV3Frame(PostTextDataTabSheet);
    editor_->setObjectName("PostDataHttpSynEdtFrame");
    PostTextDataTabSheet->layout()->addWidget(editor_);
  }
  return editor_;
}

TBrowserFrame* TPostDataFrame::GetBrowser() {
  if (!browser_) {
    browser_ = new TBrowserFrame(BrowserTabSheet);
    BrowserTabSheet->layout()->addWidget(browser_);
  }
  return browser_;
}

void TPostDataFrame::SetInfo(const std::string& text) { PostInfoEdit->setText(BytesToUiText(text)); }

std::string TPostDataFrame::GetPostDataStream() {
  if (!request_) return {};
  // With no request the body is empty. The second argument is true only for the AddOn edition.
  return decoded_.Get(*request_, edition_ == cv::Edition::AddOn);
}

void TPostDataFrame::ShowRequest(const vx::Ref<wi::IwiRequest>& request) {
  // The same request shown again keeps decoded_, so its body is not decoded a second time.
  if (request_ != request) decoded_.Clear();
  request_ = request;
  if (!request_) {
    Clear();
    return;
  }
  const std::string type = wi::TrimText(request_->GetRequestContentType());
  SetInfo(cv::PostInfoText(*request_));
  const std::string body = GetPostDataStream();
  // Tabs are 0 Grid, 1 Text and 2 Browser. Text is never hidden here; Grid shows only for form
  // posts.
  const bool form = cv::IsFormPost(request_->GetOR_Verb(), type);
  PostDataPageControl->setTabVisible(0, form);
  if (form) FillGrid(body);
  ShowText(body);
  // ShowText has just set the editor's viewer kind from the content type, and that kind is read
  // here, so the two calls must stay in this order.
  const bool xml = cv::LooksLikeXmlBody(body, GetEditor()->ViewerKind() == cv::ContentViewerKind::Xml);
  PostDataPageControl->setTabVisible(2, xml);
  if (xml) GetBrowser()->ShowBytes(body, cv::ContentViewerKind::Xml, "text/xml");
  // XML wins over the form grid. A form post with an XML body opens on Browser, a plain form post
  // on Grid, and anything else on Text.
  PostDataPageControl->setCurrentIndex(xml ? 2 : form ? 0 : 1);
  UpdateTabBar();
}

void TPostDataFrame::UpdateTabBar() {
  int visible = 0;
  for (int i = 0; i < PostDataPageControl->count(); ++i) visible += PostDataPageControl->isTabVisible(i) ? 1 : 0;
  // With only the Text tab visible, the bar is hidden; two or three visible tabs show it.
  PostDataPageControl->tabBar()->setVisible(visible >= 2);
}

void TPostDataFrame::FillGrid(const std::string& body) {
  const cv::PostGrid grid = cv::BuildPostGrid(body, request_->GetRequestHeaders()->GetValue("Content-Type"),
                                              request_->GetRequestContentType());
  // Sorting is off while rows are filled by index, so items do not move between rows as they are
  // set, and the old rows are dropped first.
  PostDataGrid->setSortingEnabled(false);
  PostDataGrid->setRowCount(0);
  PostDataGrid->setColumnHidden(2, grid.urlEncoded);
  PostDataGrid->setColumnHidden(3, grid.urlEncoded);
  PostDataGrid->setRowCount(static_cast<int>(grid.rows.size()));
  for (int r = 0; r < static_cast<int>(grid.rows.size()); ++r) {
    const cv::PostGridRow& row = grid.rows[static_cast<size_t>(r)];
    // The cell shows a shortened value, while the full bytes are kept under UserRole.
    auto* value = new QTableWidgetItem(BytesToUiText(cv::TruncateForDisplay(row.value)));
    value->setData(Qt::UserRole, QByteArray::fromStdString(row.value));  // the whole value, for copying
    PostDataGrid->setItem(r, 0, new QTableWidgetItem(BytesToUiText(row.name)));
    PostDataGrid->setItem(r, 1, value);
    PostDataGrid->setItem(r, 2, new QTableWidgetItem(BytesToUiText(row.fileName)));
    PostDataGrid->setItem(r, 3, new QTableWidgetItem(BytesToUiText(row.attributes)));
  }
  PostDataGrid->resizeColumnsToContents();
  PostDataGrid->resizeRowsToContents();
  // A parse error is only traced; any rows the grid holds are still shown.
  if (!grid.error.empty()) vx::Trace("TPostDataFrame.FillGrid:" + grid.error);
}

void TPostDataFrame::ShowText(const std::string& body) {
  TSynEdtV3Frame* editor = GetEditor();
  editor->SetViewerKind(cv::ViewerKindForContentType(request_->GetRequestContentType()));
  // An empty body shows a placeholder text on the button colour instead of a blank white editor.
  if (!body.empty()) {
    editor->LoadBytes(body);
    editor->Editor()->setPaper(Qt::white);
  } else {
    editor->LoadBytes(std::string(cv::kNoPostDataText));
    editor->Editor()->setPaper(palette().color(QPalette::Button));
  }
}

void TPostDataFrame::Clear() {
  request_ = nullptr;
  decoded_.Clear();
  SetInfo(cv::PostInfoText("", 0));
  PostDataGrid->setRowCount(0);
  // The editor and browser are reset only if they were ever made; Clear does not create them.
  if (editor_) {
    editor_->Clear();
    editor_->Editor()->setPaper(palette().color(QPalette::Button));
  }
  if (browser_) browser_->NavigateBlank();
}

}  // namespace cvqt
