/*
 * Tests for the request detail frame, each driven by a finished form post that FormPost builds
 * with matching raw socket text, parsed headers, post data and timing ticks. ShowRequest fills
 * only the tab that is showing. ShowPage creates a tab's sub-frame the first time that tab is
 * shown, so each check moves to its tab before reading its grids or editors. The later tests cover
 * edition-dependent tabs, which of two quickly shown requests wins, the temporary raw-data file,
 * stored column widths and splitters, and a detail frame inside a capture view that follows the
 * grid selection.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>

#include "GridFixture.h"
#include "ScopedEdition.h"
#include "Snapshot.h"
#include "cvqt/actions/GridActionsModule.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/PostDataFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/StreamViewFrame.h"
#include "cvqt/forms/SummaryViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/forms/TimingInfoFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "plat/Settings.h"
#include "vxtest/TempDir.h"
#include "wi/Notify.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

using cv::DetailTab;

// The header block ends in an empty line, and its Content-Length of 40 is exactly the length of
// kBody; the Post Data tab later reports this as "Size:40 bytes".
const std::string kHead =
    "POST /cart/add?item=KB-1&qty=2&ref=home%20page HTTP/1.1\r\nHost: shop.example\r\nUser-Agent: Mozilla/5.0 "
    "(X11; Linux x86_64)\r\nAccept: application/json\r\nCookie: sid=8f2c41d0; theme=dark; consent=yes\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 40\r\n\r\n";
// Four url-encoded pairs; "for+Alice" is expected to decode to "for Alice" in the post-data grid.
const std::string kBody = "sku=KB-1&qty=2&gift=false&note=for+Alice";
// Two Set-Cookie lines give the Set-Cookie grid its two rows (sid, cart); the JSON body after the
// blank line is 44 bytes including the final newline, which matches its Content-Length.
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nServer: nginx/1.24\r\nContent-Type: application/json\r\n"
    "Set-Cookie: sid=91ab77e2; Path=/; Domain=shop.example; Expires=Wed, 01 Jan 2031 00:00:00 GMT\r\n"
    "Set-Cookie: cart=3; Path=/cart\r\nCache-Control: no-store\r\nContent-Length: 44\r\n\r\n"
    "{\"cart\":{\"items\":3,\"total\":\"59.70\"},\"ok\":1}\n";

// A finished form post as the stand-alone program captures it.
vx::Ref<wi::IwiRequest> FormPost() {
  auto r = wi::NewRequest(true);
  r->SetURL("http://shop.example/cart/add?item=KB-1&qty=2&ref=home%20page");
  r->SetOR_ObjectName("/cart/add?item=KB-1&qty=2&ref=home%20page");
  // The raw send and receive text feeds the Stream tab, which must show exactly kHead + kBody.
  r->AppendSocketSend(kHead + kBody);
  r->AppendSocketRecv(kResponse);
  // kHead is split into lines, and the empty lines from the closing CR LF pair are skipped so that
  // the header list holds only real header lines.
  auto lines = vx::NewStringListFromText(kHead);
  for (int32_t i = 0; i < lines->GetCount(); ++i)
    if (!lines->Get(i).empty()) r->GetRequestHeaders()->Add(lines->Get(i));
  r->GetPostData()->WriteString(kBody);
  // The optional length and the socket sizes are kept consistent with the strings themselves.
  r->SetSR_OptionalLength(static_cast<uint32_t>(kBody.size()));
  r->SetSocket_SendSize(static_cast<uint32_t>(kHead.size() + kBody.size()));
  r->SetSocket_RecvSize(static_cast<uint32_t>(kResponse.size()));
  r->SetSocket_RemoteAddr("203.0.113.7:80");
  r->SetSocket_LocalAddr("192.168.1.20:53514");
  r->SetSR_Result(true);
  // The ticks only grow from start to completion, which gives the Timing tab more than three rows
  // to show.
  auto t = r->GetTimingInfos();
  t->SetStartTick(100000);
  t->SetDNSLookUpStart(100012);
  t->SetConnectStart(100040);
  t->SetSendFirstByte(100095);
  t->SetSendLastByte(100097);
  t->SetReceiveFirstByte(100310);
  t->SetReceiveLastByte(100460);
  t->SetRequestComplete(100472);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  r->PrepareContent();
  return r;
}

// A missing cell gives an empty string, so the list always has one entry per grid row and can be
// compared as a whole.
QStringList Column(QTableWidget* g, int c) {
  QStringList out;
  for (int r = 0; r < g->rowCount(); ++r) out << (g->item(r, c) ? g->item(r, c)->text() : QString());
  return out;
}

TEST(RequestViewFrame, EveryTabOfAFormPost) {
  wi::test::ScopedIsIEAddon standAlone(false);
  TRequestViewFrame frame(cv::Edition::StandAlone);
  frame.resize(1100, 420);
  // The Cache tab exists but is hidden in the stand-alone edition.
  EXPECT_FALSE(frame.RequestViewPageControl->isTabVisible(static_cast<int>(DetailTab::Cache)));
  auto r = FormPost();
  frame.ShowRequest(r);

  // Headers: only this tab was filled, no frame was made.
  EXPECT_EQ(Column(frame.RequestHeadersGrid, 0).first(), "(Request-Line)");
  EXPECT_EQ(Column(frame.ResponseHeadersGrid, 1).first(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(Column(frame.ResponseHeadersGrid, 0).contains("Set-Cookie"));
  // Showing a request on the Headers tab must not create any other tab's frame; each one appears
  // only when its tab is first shown.
  EXPECT_FALSE(frame.HasContentFrame() || frame.HasPostDataFrame() || frame.HasTimingFrame() ||
               frame.HasStreamFrame() || frame.HasStatusFrame());
  // Header rows are copied as name and value joined by ":".
  EXPECT_EQ(frame.GetGridCopySeparator(frame.RequestHeadersGrid), ":");
  test::Snapshot(frame, "detail_headers");

  frame.ShowPage(static_cast<int>(DetailTab::Timing));
  ASSERT_TRUE(frame.HasTimingFrame());
  EXPECT_GT(frame.GetTimingFrame()->Model->rowCount(), 3);
  test::Snapshot(frame, "detail_timing");

  frame.ShowPage(static_cast<int>(DetailTab::Content));
  EXPECT_TRUE(frame.HasContentFrame());
  EXPECT_FALSE(frame.HasPostDataFrame() || frame.HasStreamFrame());
  EXPECT_EQ(frame.GetContentFrame()->GetContentEditor()->Bytes(), "{\"cart\":{\"items\":3,\"total\":\"59.70\"},\"ok\":1}\n");
  EXPECT_TRUE(frame.ContentTabActive());
  test::Snapshot(frame, "detail_content");

  frame.ShowPage(static_cast<int>(DetailTab::Cookies));
  // Cookie names come from the single Cookie request header, in their order in that header.
  EXPECT_EQ(Column(frame.CookieGrid, 0), (QStringList{"sid", "theme", "consent"}));
  EXPECT_EQ(Column(frame.SetCookieGrid, 0), (QStringList{"sid", "cart"}));
  EXPECT_EQ(Column(frame.SetCookieGrid, 3).first(), "shop.example");
  EXPECT_EQ(frame.GetGridCopySeparator(frame.CookieGrid), "=");
  // Set-Cookie rows have no copy separator, unlike Cookie rows, which use "=".
  EXPECT_EQ(frame.GetGridCopySeparator(frame.SetCookieGrid), "");
  test::Snapshot(frame, "detail_cookies");

  // Asking for a hidden tab leaves the current tab where it was.
  frame.ShowPage(static_cast<int>(DetailTab::Cache));  // hidden in this edition: stays
  EXPECT_EQ(frame.RequestViewPageControl->currentIndex(), static_cast<int>(DetailTab::Cookies));

  frame.ShowPage(static_cast<int>(DetailTab::QueryString));
  EXPECT_EQ(Column(frame.QueryParamsGrid, 0), (QStringList{"item", "qty", "ref"}));
  // The query values are decoded, so "home%20page" becomes "home page".
  EXPECT_EQ(Column(frame.QueryParamsGrid, 1), (QStringList{"KB-1", "2", "home page"}));
  test::Snapshot(frame, "detail_query_string");

  frame.ShowPage(static_cast<int>(DetailTab::PostData));
  TPostDataFrame* post = frame.GetPostDataFrame();
  EXPECT_EQ(post->PostInfoEdit->text().toStdString(), "MimeType:application/x-www-form-urlencoded\tSize:40 bytes");
  EXPECT_EQ(Column(post->PostDataGrid, 0), (QStringList{"sku", "qty", "gift", "note"}));
  EXPECT_EQ(Column(post->PostDataGrid, 1).last(), "for Alice");
  // For a url-encoded body, post-data column 2 stays hidden.
  EXPECT_TRUE(post->PostDataGrid->isColumnHidden(2));
  EXPECT_EQ(frame.GetGridCopySeparator(post->PostDataGrid), "=");
  EXPECT_EQ(post->GetEditor()->Bytes(), kBody);
  test::Snapshot(frame, "detail_post_data");

  frame.ShowPage(static_cast<int>(DetailTab::Stream));
  EXPECT_EQ(frame.GetStreamFrame()->GetRequestEditor()->Bytes(), kHead + kBody);
  test::Snapshot(frame, "detail_stream");

  frame.ShowPage(static_cast<int>(DetailTab::HttpStatus));
  EXPECT_TRUE(frame.HasStatusFrame());
  // On the HTTP Status tab, the active editor is the status frame's text editor.
  EXPECT_EQ(frame.GetActiveEditor(), frame.GetStatusFrame()->SynEditFrame);
  test::Snapshot(frame, "detail_status");

  // Captions: nothing grey for this request; a bare GET greys its empty tabs.
  QTabBar* bar = frame.RequestViewPageControl->tabBar();
  // A request with post data keeps the Post Data caption out of grey; a bare GET with no query or
  // body greys both tabs, while Timing is not greyed.
  EXPECT_NE(bar->tabTextColor(static_cast<int>(DetailTab::PostData)), QColor(Qt::gray));
  auto bare = wi::NewRequest(true);
  bare->SetOR_ObjectName("/index.html");
  frame.ShowRequest(bare);
  EXPECT_EQ(bar->tabTextColor(static_cast<int>(DetailTab::PostData)), QColor(Qt::gray));
  EXPECT_EQ(bar->tabTextColor(static_cast<int>(DetailTab::QueryString)), QColor(Qt::gray));
  EXPECT_NE(bar->tabTextColor(static_cast<int>(DetailTab::Timing)), QColor(Qt::gray));

  // After Clear there is no request, so showing a tab again fills nothing.
  frame.Clear();
  EXPECT_EQ(frame.RequestHeadersGrid->rowCount(), 0);
  frame.ShowPage(static_cast<int>(DetailTab::Headers));  // no request: nothing filled
  EXPECT_EQ(frame.RequestHeadersGrid->rowCount(), 0);
}

// In the add-on edition the Cache tab is visible. The tab is shown before the request, so
// ShowRequest fills the Cache grid directly.
TEST(RequestViewFrame, AddonShowsTheCacheTab) {
  wi::test::ScopedIsIEAddon addon(true);
  TRequestViewFrame frame(cv::Edition::AddOn);
  frame.resize(900, 360);
  auto r = FormPost();
  r->GetAfterRequestCacheInfo()->SetURLInCache(true);
  r->GetAfterRequestCacheInfo()->SetSourceUrlName("http://shop.example/cart/add");
  r->GetAfterRequestCacheInfo()->SetDeleted(true);
  ASSERT_TRUE(frame.RequestViewPageControl->isTabVisible(static_cast<int>(DetailTab::Cache)));
  frame.ShowPage(static_cast<int>(DetailTab::Cache));
  frame.ShowRequest(r);
  // The cache grid lists 14 fields; the Deleted flag also changes the "After Request" column
  // header.
  EXPECT_EQ(frame.CacheGrid->rowCount(), 14);
  EXPECT_EQ(frame.CacheGrid->item(0, 2)->text(), "True");
  EXPECT_EQ(frame.CacheGrid->item(3, 2)->text(), "http://shop.example/cart/add");
  EXPECT_EQ(frame.CacheGrid->item(3, 1)->text(), "");
  EXPECT_EQ(frame.CacheGrid->horizontalHeaderItem(2)->text(), "After Request(Marked Deleted)");
  test::Snapshot(frame, "detail_cache_addon");
}

// Two requests shown back to back: the frame must end on the second one's data, not on stale data
// from the first.
TEST(RequestViewFrame, SwitchingRequestsKeepsTheNewest) {
  wi::test::ScopedIsIEAddon standAlone(false);
  TRequestViewFrame frame(cv::Edition::StandAlone);
  frame.ShowPage(static_cast<int>(DetailTab::PostData));
  auto first = FormPost();
  auto second = wi::NewRequest(true);
  second->GetRequestHeaders()->Add("POST /upload HTTP/1.1");
  second->GetRequestHeaders()->Add("Content-Type: text/plain");
  second->GetPostData()->WriteString("plain text body");
  second->SetSR_OptionalLength(15);
  frame.ShowRequest(first);
  frame.ShowRequest(second);
  EXPECT_EQ(frame.GetPostDataFrame()->GetEditor()->Bytes(), "plain text body");
  // A text/plain body has no form fields, so the post-data frame hides its first tab.
  EXPECT_FALSE(frame.GetPostDataFrame()->PostDataPageControl->isTabVisible(0));
  frame.ShowPage(static_cast<int>(DetailTab::Content));
  frame.ShowRequest(second);
  frame.ShowRequest(first);
  EXPECT_EQ(frame.Request(), first);
  EXPECT_EQ(frame.GetContentFrame()->GetContentEditor()->Bytes(), "{\"cart\":{\"items\":3,\"total\":\"59.70\"},\"ok\":1}\n");
}

// ViewRawData writes the focused grid's rows to a temporary .txt file, hands it to openFile and
// returns its path.
TEST(RequestViewFrame, ViewRawDataWritesAPrivateTextFile) {
  QString file;
  {
    TRequestViewFrame frame(cv::Edition::StandAlone);
    QStringList opened;
    frame.openFile = [&](const QString& f) { opened << f; };
    frame.ShowPage(static_cast<int>(DetailTab::Cookies));
    frame.ShowRequest(FormPost());
    frame.show();
    // With no grid focused there is nothing to write, and the path is empty.
    EXPECT_TRUE(frame.ViewRawData().isEmpty());  // no grid has the focus
    frame.CookieGrid->setFocus();
    // Focus changes are handled through the event loop, so events are processed before the focused
    // grid is read.
    QApplication::processEvents();
    ASSERT_EQ(frame.GetFocusedGrid(), frame.CookieGrid);
    file = frame.ViewRawData();
    ASSERT_TRUE(file.endsWith(".txt"));
    EXPECT_EQ(opened, QStringList{file});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "Cookie: sid=8f2c41d0; theme=dark; consent=yes");
    struct stat st {};
    ASSERT_EQ(stat(file.toLocal8Bit().constData(), &st), 0);
    // The file is readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The grid's menu: the grid actions act on this grid with its copy separator.
    emit frame.QueryParamsGrid->customContextMenuRequested(QPoint(5, 5));
    TGridActionsModule& actions = GetGridActionsModule();
    EXPECT_EQ(actions.Grid.data(), frame.QueryParamsGrid);
    EXPECT_EQ(actions.RowSeparator, "=");
    actions.GridRecordStdPopupMenu()->hide();
  }
  // The temporary file lives only as long as the frame that wrote it.
  EXPECT_FALSE(QFile::exists(file));  // deleted with the frame
}

TEST(RequestViewFrame, WidthsAndSplittersAreStored) {
  vxtest::TempDir dir;
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.Path());
  cv::ViewSettings settings(store, cv::Edition::StandAlone);
  {
    TRequestViewFrame frame(cv::Edition::StandAlone);
    frame.resize(1000, 300);
    frame.show();
    frame.CacheGrid->setColumnWidth(1, 233);
    frame.RequestHeadersGrid->setColumnWidth(0, 187);
    frame.HeadersSplitter->setSizes({300, 700});
    // Column widths and the header splitter go into the settings store in a scope, so the frame is
    // destroyed before a new one reads them.
    ASSERT_FALSE(frame.StoreProperties(settings));
  }
  TRequestViewFrame again(cv::Edition::StandAlone);
  again.resize(1000, 300);
  again.show();
  again.RestoreProperties(settings);
  EXPECT_EQ(again.CacheGrid->columnWidth(1), 233);
  EXPECT_EQ(again.RequestHeadersGrid->columnWidth(0), 187);
  // Only the order of the splitter sizes is checked, because the restored pixel sizes need not
  // equal the values that were set.
  EXPECT_LT(again.HeadersSplitter->sizes().value(0), again.HeadersSplitter->sizes().value(1));
}

// A detail frame inside a capture view must show whichever request is current in the request grid.
TEST(RequestViewFrame, FollowsTheGridSelection) {
  cv::test::StoreScope store;
  cv::THttpViewManager manager;
  manager.SetCaptureController(store.controller);
  THttpViewFrame view(store.Setup(cv::Edition::StandAlone), nullptr, &manager);
  manager.RegisterView(&view.Core());
  view.Core().SetCaptureButtons(true);
  view.resize(1100, 640);
  std::vector<vx::Ref<wi::IwiRequest>> requests;
  for (const char* url : {"http://shop.example/", "http://shop.example/cart?id=7"}) {
    auto r = store.Add({.url = url, .response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"});
    r->SetOR_ObjectName(std::string(url).substr(19));
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    r->SetSR_Result(true);
    r->SetSocket_SendSize(300);
    r->SetSocket_RecvSize(900);
    r->MarkChanged();
    // Each stored request is announced by a notification that carries its GUID; FlushTodoRequests
    // then moves the queued requests into the grid.
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    view.Core().WMNotifyReceived(n);
    requests.push_back(r);
  }
  view.Core().FlushTodoRequests();
  view.SetGrouping({});
  TRequestViewFrame& detail = view.GetDetailFrame();
  EXPECT_TRUE(view.DetailPanel().isVisibleTo(&view));
  for (size_t i = 0; i < requests.size(); ++i) {
    const QModelIndex index = view.Model().IndexOfRecord(static_cast<int32_t>(i));
    ASSERT_TRUE(index.isValid());
    // Selection changes reach the detail frame through the event loop, hence processEvents before
    // the check.
    view.RequestGrid().selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
    QApplication::processEvents();
    EXPECT_EQ(detail.Request(), requests[i]) << i;
  }
  detail.ShowPage(static_cast<int>(DetailTab::QueryString));
  EXPECT_EQ(Column(detail.QueryParamsGrid, 0), QStringList{"id"});

  // The summary panel: the focused request's process, rebuilt only when something changed.
  detail.ShowSummaryPanel();
  TSummaryViewFrame* summary = detail.GetSummaryFrame();
  QStringList captions = Column(summary->SummaryGrid, 0);
  EXPECT_EQ(captions.first(), "Title");
  EXPECT_EQ(summary->SummaryGrid->item(0, 1)->text(), "app[1]");
  // Status-code rows are captioned with two leading spaces; both requests returned 200, so the
  // count is 2.
  const int codeRow = static_cast<int>(captions.indexOf("  200"));
  ASSERT_GE(codeRow, 0) << captions.join("|").toStdString();
  EXPECT_EQ(summary->SummaryGrid->item(codeRow, 1)->text(), "2");
  // Showing another request from the same process must not rebuild the summary, so the refresh
  // count stays the same.
  const int refreshes = summary->Refreshes();
  detail.ShowRequest(requests[1]);
  EXPECT_EQ(summary->Refreshes(), refreshes);
  QStringList filters;
  QObject::connect(summary, &TSummaryViewFrame::filterRequested, [&](const QString& t) { filters << t; });
  // Only a double-click on a status-code row asks for a filter; the Title row emits nothing.
  emit summary->SummaryGrid->cellDoubleClicked(codeRow, 1);
  emit summary->SummaryGrid->cellDoubleClicked(0, 1);  // not a code row
  EXPECT_EQ(filters, QStringList{"200"});
  test::Snapshot(view, "detail_in_capture_view");
  summary->TabControl->setCurrentIndex(1);
  EXPECT_EQ(Column(summary->SummaryGrid, 0).first(), "Process Count");
  test::Snapshot(*summary, "summary_all_captured");
  // The close button hides the summary panel again.
  detail.ClosePageButton->click();
  EXPECT_FALSE(detail.SummaryPanel->isVisibleTo(&detail));
  // The view is unregistered from the manager before both go out of scope.
  manager.UnregisterView(&view.Core());
}

}  // namespace
}  // namespace cvqt
