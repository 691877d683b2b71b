/*
 * Drives THttpViewFrame and its request grid model with requests built in a test store. Capture
 * fills a request from a Sample, with its timings laid out phase after phase. Notify then hands
 * the request's GUID to the frame's core, and the core's OnFlushTimer inserts the rows. The
 * fixture registers the frame's core with the manager on construction and unregisters it on
 * destruction. The tests cover model consistency under QAbstractItemModelTester, row styles and
 * tips, the info tip, switches between the grouped tree and the flat table, the deferred grid
 * height, snapshots and dragging a row into the request builder.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

#include "GridFixture.h"
#include "Snapshot.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/models/RequestGridModel.h"
#include "vx/StringList.h"
#include "wi/Notify.h"
#include "wi/WinInetUtil.h"

namespace cvqt {
namespace {

using cv::GridColumn;
using vx::Ref;

// Fails the test on every complaint of the model tester.
class ModelTesterLog {
 public:
  // Installs the handler for the object's lifetime, and the destructor puts the previous one back;
  // failures is static and shared by all instances, so a test clears it after creating the log.
  ModelTesterLog() { old_ = qInstallMessageHandler(&Handler); }
  ~ModelTesterLog() { qInstallMessageHandler(old_); }
  static inline QStringList failures;

 private:
  // Records any message other than debug ones (QtMsgType puts info after fatal, so info counts
  // too) whose category starts with qt.modeltest; a message not recorded is dropped rather than
  // passed to the previous handler.
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type >= QtWarningMsg && context.category && QByteArray(context.category).startsWith("qt.modeltest"))
      failures << text;
  }
  QtMessageHandler old_ = nullptr;
};

// One request of the canned capture; an empty response with zero bytes received makes Capture mark
// it failed, an empty response with bytes received marks it served from the cache.
struct Sample {
  const char* process;
  const char* verb;
  const char* url;
  const char* response;  // status line and headers
  int32_t received;
  // A zero dns or connect skips that phase's start stamp, so the request shows no such phase; the
  // other phases always get stamps, and a zero length gives two equal ones.
  uint32_t start, dns, connect, send, wait, receive;  // ms after the store's start, then phase lengths
};

// A capture as a user sees it: a browser, a package tool and a script, with cached, redirected,
// missing and failed requests.
const Sample kSamples[] = {
    {"firefox[4211]", "GET", "https://www.example.org/",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 48213, 0, 14, 31, 2, 120, 65},
    {"firefox[4211]", "GET", "https://www.example.org/static/site.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n",
     12877, 240, 0, 0, 1, 38, 12},
    {"firefox[4211]", "GET", "https://www.example.org/static/app.js", "HTTP/1.1 304 Not Modified\r\n", 0, 251, 0, 0, 1,
     41, 0},
    {"curl[5120]", "GET", "https://api.example.net/v2/items?page=1",
     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 3912, 410, 22, 45, 1, 160, 8},
    {"firefox[4211]", "GET", "https://cdn.example.com/img/logo.png", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n",
     20544, 300, 9, 28, 1, 52, 30},
    {"python3[6002]", "POST", "http://127.0.0.1:8080/login", "HTTP/1.1 302 Found\r\nLocation: /home\r\n", 312, 520, 0,
     1, 3, 12, 1},
    {"curl[5120]", "GET", "https://api.example.net/v2/missing",
     "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n", 211, 700, 0, 0, 1, 95, 2},
    {"firefox[4211]", "GET", "https://www.example.org/favicon.ico", "", 0, 760, 0, 0, 1, 20, 0},  // failed
    {"python3[6002]", "GET", "http://127.0.0.1:8080/home",
     "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n", 73, 540, 0, 0, 1, 210, 1},
    {"firefox[4211]", "GET", "https://fonts.example.com/sans.woff2", "HTTP/1.1 200 OK\r\nContent-Type: font/woff2\r\n",
     61440, 330, 18, 36, 1, 70, 140},
    {"curl[5120]", "PUT", "https://api.example.net/v2/items/17", "HTTP/1.1 204 No Content\r\n", 0, 960, 0, 0, 4, 88, 0},
    {"firefox[4211]", "GET", "https://www.example.org/static/fonts.css", "", 2210, 1020, 0, 0, 0, 0, 2},  // cached
    {"firefox[4211]", "GET", "https://www.example.org/api/feed",
     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 1048576 + 524288, 1100, 0, 0, 1, 300, 420},
};

// Members are built in declaration order: store_, then manager_ on the store, then frame_, which
// takes manager_'s address, so this order has to stay; grouping starts by process.
class HttpViewFrameTest : public ::testing::Test {
 protected:
  HttpViewFrameTest() {
    manager_.RegisterView(&frame_.Core());
    frame_.Core().SetCaptureButtons(true);
    frame_.resize(1280, 560);
  }
  ~HttpViewFrameTest() override { manager_.UnregisterView(&frame_.Core()); }

  // Timings start at tick 1000 plus the sample's start; sample 0 gives DNS at 1000, connect at
  // 1014, send 1045 to 1047, receive 1167 to 1232 and completion at 1233.
  Ref<wi::IwiRequest> Capture(const Sample& s) {
    auto r = store_.Add({.process = s.process, .url = s.url, .response = s.response});
    r->SetOR_Verb(s.verb);
    const uint32_t t0 = 1000 + s.start;
    auto t = r->GetTimingInfos();
    t->SetStartTick(t0);
    uint32_t at = t0;
    if (s.dns) t->SetDNSLookUpStart(at), at += s.dns;
    if (s.connect) t->SetConnectStart(at), at += s.connect;
    t->SetSendFirstByte(at);
    t->SetSendLastByte(at += s.send);
    t->SetReceiveFirstByte(at += s.wait);
    t->SetReceiveLastByte(at += s.receive);
    t->SetRequestComplete(at + 1);
    r->SetSocket_RecvSize(static_cast<uint32_t>(s.received));
    r->SetSocket_SendSize(420);
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    r->SetSR_Result(true);
    // The byte count tells failure from cache: favicon.ico (empty, 0 bytes) fails with a reset
    // error, and fonts.css (empty, 2210 bytes) comes from the cache.
    if (std::string(s.response).empty() && s.received == 0) {
      r->SetSR_Result(false);
      r->SetSR_ErrorMessage("ERROR_INTERNET_CONNECTION_RESET");
    } else if (std::string(s.response).empty()) {
      r->SetRequestCameFromCache(true);
    }
    // The rows themselves are inserted by the next OnFlushTimer call, as every test here makes.
    r->MarkChanged();
    Notify(r);
    return r;
  }
  // The notification carries only the GUID, so the core rereads the request; it is sent again
  // whenever a test changes a captured request.
  void Notify(const Ref<wi::IwiRequest>& r) {
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    frame_.Core().WMNotifyReceived(n);
  }
  // Maps the column to its model section; pass a group's index as parent to read a row inside that
  // group.
  QString Text(int row, GridColumn c, const QModelIndex& parent = {}) {
    auto& m = frame_.Model();
    return m.index(row, RequestGridModel::SectionOf(c), parent).data().toString();
  }

  cv::test::StoreScope store_;
  cv::THttpViewManager manager_{cv::Edition::StandAlone, store_.Setup().store};
  // The stand-alone program's grid: grouped by process.
  THttpViewFrame frame_{store_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
};

TEST_F(HttpViewFrameTest, ModelStaysConsistentThroughAScriptedSession) {
  ModelTesterLog log;
  ModelTesterLog::failures.clear();
  auto& model = frame_.Model();
  // In Warning mode the tester reports through the qt.modeltest logging category, which the log
  // above collects, so the test goes on and lists every complaint at the end.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  std::vector<Ref<wi::IwiRequest>> requests;
  for (const auto& s : kSamples) requests.push_back(Capture(s));
  frame_.Core().OnFlushTimer();    // inserts groups and rows
  ASSERT_EQ(model.rowCount(), 3);  // firefox, curl, python3 in first-seen order
  EXPECT_TRUE(frame_.GroupTree().isFirstColumnSpanned(0, {}));
  // Firefox owns eight of the thirteen samples, so its group header counts 8.
  EXPECT_TRUE(model.index(0, 0).data().toString().contains("firefox[4211]  (Count=8"));
  EXPECT_TRUE(frame_.GroupTree().isExpanded(model.index(0, 0)));
  // RecordAt maps a view index back to the engine's record number.
  const int32_t focused = model.RecordAt(frame_.RequestGrid().currentIndex());
  EXPECT_EQ(focused, 0);  // the first row was focused

  // Record 1 changes to 404 and is notified again; the flat view below checks that the cell shows
  // the new status.
  requests[1]->SetResponseRawHeaders("HTTP/1.1 404 Not Found\r\n");
  Notify(requests[1]);
  Capture(kSamples[0]);  // a new row of the same process, appended
  frame_.Core().OnFlushTimer();
  // Firefox now has its 8 rows plus the repeat of sample 0, which became record 13.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 9);
  const int32_t newest = model.RecordAt(frame_.RequestGrid().currentIndex());
  EXPECT_EQ(newest, 13);  // AutoScroll followed the new row of the focused row's process

  // Ungrouped, the rows come in record order, so row 1 is record 1 with its changed status.
  frame_.SetGrouping({});
  EXPECT_EQ(model.rowCount(), 14);
  EXPECT_EQ(Text(1, GridColumn::HttpResult), "404");
  frame_.SetGrouping({GridColumn::Process, GridColumn::Verb});
  EXPECT_EQ(model.rowCount(model.index(1, 0)), 2);  // curl: GET and PUT
  frame_.SortBy(GridColumn::URL, Qt::DescendingOrder);
  frame_.SortBy(GridColumn::Received, Qt::AscendingOrder);
  frame_.SetGrouping({GridColumn::Process});
  frame_.SortBy(GridColumn::SeqNO, Qt::AscendingOrder);
  EXPECT_EQ(model.RecordAt(frame_.RequestGrid().currentIndex()), newest);  // focus kept through it all

  // The filter answers true for rows to show; only firefox has example.org URLs, so one group is
  // left at the top level.
  frame_.Core().SetFilter([](const cv::GridEngine& e, int32_t r) {
    return e.Value(r, GridColumn::URL).text.find("example.org") != std::string::npos;
  });
  EXPECT_EQ(model.rowCount(), 1);
  // nullptr removes the filter.
  frame_.Core().SetFilter(nullptr);

  // Trimming 14 records to 10 drops the four oldest; firefox keeps records 4, 7, 9, 11, 12 and 13,
  // which is six rows.
  manager_.SetMaxEntries(10);
  frame_.Core().TrimGridRows();
  EXPECT_EQ(frame_.Core().Engine().RequestCount(), 10);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 6);  // NO. 5 to 14 are left

  // Starred is the only cell that takes input.
  const QModelIndex row = model.index(0, RequestGridModel::SectionOf(GridColumn::Starred), model.index(0, 0));
  EXPECT_TRUE(model.flags(row) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.setData(row, true));
  // The star is stored on the request itself and read back through the record that the index maps
  // to.
  EXPECT_TRUE(frame_.Core().Engine().RequestAt(model.RecordAt(row))->GetStarred());
  const QModelIndex url = row.siblingAtColumn(RequestGridModel::SectionOf(GridColumn::URL));
  EXPECT_FALSE(model.flags(url) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.setData(url, "x"));
  // Group rows take no input either.
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

  // ClearAll on the manager empties the model of the registered view.
  manager_.ClearAll();
  EXPECT_EQ(model.rowCount(), 0);
  // Checked last, so every step above ran under the tester.
  EXPECT_TRUE(ModelTesterLog::failures.isEmpty()) << ModelTesterLog::failures.join("\n").toStdString();
}

// Ungrouped, row n is record n, so each row checked below is the sample at that position.
TEST_F(HttpViewFrameTest, RowStylesAndHeader) {
  for (const auto& s : kSamples) Capture(s);
  frame_.Core().OnFlushTimer();
  frame_.SetGrouping({});
  auto& model = frame_.Model();
  const auto colour = [&](int row) {
    return model.index(row, RequestGridModel::SectionOf(GridColumn::URL)).data(Qt::ForegroundRole).value<QColor>();
  };
  EXPECT_EQ(colour(2), QColor(0, 0x80, 0x80));   // 304
  EXPECT_EQ(colour(6), QColor(0xFF, 0, 0));      // 404
  EXPECT_EQ(colour(7), QColor(0x80, 0, 0x80));   // failed
  EXPECT_EQ(colour(11), QColor(0x80, 0x80, 0));  // from the cache
  // The 404 row is bold as well as red.
  EXPECT_TRUE(model.index(6, 0).data(Qt::FontRole).value<QFont>().bold());
  // A 200 row carries no foreground colour, so the view's default applies.
  EXPECT_FALSE(colour(0).isValid());
  EXPECT_EQ(model.headerData(RequestGridModel::SectionOf(GridColumn::Starred), Qt::Horizontal).toString(),
            QString(QChar(0x2605)));
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "NO.");
  EXPECT_TRUE(frame_.GroupTree().uniformRowHeights());
}

// A request whose process reported dropped notifications says so in every cell's tip.
TEST_F(HttpViewFrameTest, ALostRequestsTipSaysSo) {
  // The lost flag is set after Capture but before the flush, so the rows are built with it.
  Capture(kSamples[0]);
  auto lost = Capture(kSamples[1]);
  lost->SetSocketFlags(lost->GetSocketFlags() | wi::kSocketFlagLost);
  frame_.Core().OnFlushTimer();
  frame_.SetGrouping({});
  auto& model = frame_.Model();
  const auto tip = [&](int row, GridColumn c) {
    return model.index(row, RequestGridModel::SectionOf(c)).data(Qt::ToolTipRole).toString();
  };
  EXPECT_TRUE(tip(1, GridColumn::URL).contains("Lost: ")) << tip(1, GridColumn::URL).toStdString();
  EXPECT_TRUE(tip(1, GridColumn::SeqNO).contains("Lost: "));
  // The other request's tip has no such line.
  EXPECT_FALSE(tip(0, GridColumn::URL).contains("Lost: "));
}

TEST_F(HttpViewFrameTest, InfoTipShowsRedForErrorsAndHidesByTimer) {
  frame_.show();
  QLabel& tip = frame_.TipStaticText();
  // The exception's message goes into the tip label as it is.
  frame_.ApplicationException(wi::EWiNetException("store is gone"));
  EXPECT_EQ(tip.text(), "store is gone");
  // The second argument picks the colour (2 gives dark red, 1 below gives bright red), and the
  // third is how long the tip stays.
  frame_.ShowInfoTip("Saved", 2, 5000);
  EXPECT_TRUE(tip.styleSheet().contains("rgb(128,0,0)"));
  frame_.ShowInfoTip("Capture failed", 1, 30);
  EXPECT_TRUE(tip.isVisible());
  // The tip sits 16 pixels in from the frame's right edge.
  EXPECT_EQ(tip.x(), frame_.width() - tip.width() - 16);
  EXPECT_TRUE(tip.styleSheet().contains("rgb(255,0,0)"));
  // Polls events for up to two seconds so the 30 ms timer can fire and hide the tip.
  QElapsedTimer waited;
  waited.start();
  while (tip.isVisible() && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(tip.isVisible());
}

// Ungrouped, the grid is the flat table: the tree is detached from the model; the selection and the
// focus hold over appends, a sort and the switches between the two views, and the column header's
// widths, order and hidden columns go with the view shown.
TEST_F(HttpViewFrameTest, FlatTableKeepsSelectionSortAndHeaderAcrossSwitches) {
  // Grouped by default, so RequestGrid starts out as the tree.
  for (size_t i = 0; i < 6; ++i) Capture(kSamples[i]);
  frame_.Core().OnFlushTimer();
  EXPECT_EQ(&frame_.RequestGrid(), &frame_.GroupTree());
  const int url = RequestGridModel::SectionOf(GridColumn::URL);
  const int host = RequestGridModel::SectionOf(GridColumn::Host);
  // Header changes made in the tree must survive the switch to the table.
  frame_.GridHeader().resizeSection(url, 333);
  frame_.GridHeader().setSectionHidden(host, false);
  frame_.SetGrouping({});
  ASSERT_EQ(&frame_.RequestGrid(), &frame_.FlatGrid());
  // The tree holds no model while the table shows.
  EXPECT_EQ(frame_.GroupTree().model(), nullptr);
  EXPECT_EQ(frame_.FlatGrid().model(), &frame_.Model());
  EXPECT_EQ(&frame_.GridHeader(), frame_.FlatGrid().horizontalHeader());
  EXPECT_EQ(frame_.GridHeader().sectionSize(url), 333);
  EXPECT_FALSE(frame_.GridHeader().isSectionHidden(host));
  // Process is visible in the flat table, while the tree grouped by process hides it.
  EXPECT_FALSE(frame_.GridHeader().isSectionHidden(RequestGridModel::SectionOf(GridColumn::Process)));
  // The engine reports the shown Host column as kept.
  EXPECT_TRUE(frame_.Core().Engine().IsKept(GridColumn::Host));

  auto& model = frame_.Model();
  // Sorted so the check does not depend on where a sort puts the selected rows.
  const auto recordsOfSelection = [&] {
    std::vector<std::string> urls;
    for (const QModelIndex& i : frame_.RequestGrid().selectionModel()->selectedRows())
      urls.push_back(frame_.Core().GetRequestAtRecord(model.RecordAt(i))->GetURL());
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  auto* selection = frame_.RequestGrid().selectionModel();
  // AutoScroll is off so the appends below do not move the focus.
  frame_.Core().SetAutoScroll(false);
  // Rows 1 and 3 end up selected, with row 1 current in the URL column.
  selection->setCurrentIndex(model.index(1, url), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  selection->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const std::vector<std::string> selected{kSamples[3].url, kSamples[1].url};  // sorted
  ASSERT_EQ(recordsOfSelection(), selected);
  const auto focused = frame_.Core().GetFocusedRequest();

  // Appends at the end: one insertion, the selection and focus stay.
  for (size_t i = 6; i < std::size(kSamples); ++i) Capture(kSamples[i]);
  frame_.Core().OnFlushTimer();
  // The table's vertical header must grow with the model's thirteen rows.
  EXPECT_EQ(model.rowCount(), static_cast<int>(std::size(kSamples)));
  EXPECT_EQ(frame_.FlatGrid().verticalHeader()->count(), model.rowCount());
  EXPECT_EQ(recordsOfSelection(), selected);
  EXPECT_EQ(frame_.Core().GetFocusedRequest(), focused);

  // A sort moves the rows; the selection and focus follow their requests.
  frame_.SortBy(GridColumn::URL, Qt::DescendingOrder);
  EXPECT_EQ(frame_.GridHeader().sortIndicatorSection(), url);
  // Compared upper-cased, each URL is at least the one after it, so the order is descending
  // whatever the case.
  for (int row = 1; row < model.rowCount(); ++row)
    EXPECT_GE(Text(row - 1, GridColumn::URL).toUpper(), Text(row, GridColumn::URL).toUpper()) << row;
  EXPECT_EQ(recordsOfSelection(), selected);
  EXPECT_EQ(frame_.Core().GetFocusedRequest(), focused);
  // The current cell keeps its column, not only its row.
  EXPECT_EQ(frame_.RequestGrid().currentIndex().column(), url);

  // Back to the tree: the header's state and the selection come along.
  frame_.GridHeader().resizeSection(url, 280);
  frame_.SetGrouping({GridColumn::Process});
  ASSERT_EQ(&frame_.RequestGrid(), &frame_.GroupTree());
  EXPECT_EQ(frame_.FlatGrid().model(), nullptr);
  EXPECT_EQ(frame_.GridHeader().sectionSize(url), 280);
  EXPECT_TRUE(frame_.GridHeader().isSectionHidden(RequestGridModel::SectionOf(GridColumn::Process)));
  EXPECT_EQ(frame_.GridHeader().sortIndicatorSection(), url);
  EXPECT_EQ(recordsOfSelection(), selected);
  EXPECT_EQ(frame_.Core().GetFocusedRequest(), focused);

  // A filter shows the same rows on its first pass and on a later one, in the flat table.
  frame_.SetGrouping({});
  // Sets the filter, reads the visible URLs and removes the filter again, so each call makes a
  // fresh first pass.
  const auto filtered = [&] {
    frame_.Core().SetFilter([](const cv::GridEngine& e, int32_t r) {
      return e.Value(r, GridColumn::URL).text.find("example.org") != std::string_view::npos;
    });
    std::vector<QString> rows;
    for (int row = 0; row < model.rowCount(); ++row) rows.push_back(Text(row, GridColumn::URL));
    frame_.Core().SetFilter(nullptr);
    return rows;
  };
  const auto first = filtered();
  // Samples 0, 1, 2, 7, 11 and 12 contain example.org.
  EXPECT_EQ(first.size(), size_t{6});
  // A second pass has to give the same list.
  EXPECT_EQ(filtered(), first);

}

// A grid height given before the view's first show waits for the show: the view is laid out before
// it shows (measured, or drawn into a picture) with the splitter's own division, as a view given no
// height is; once shown the grid has the height and the detail panel the rest.
TEST_F(HttpViewFrameTest, AGridHeightGivenBeforeTheFirstShowWaitsForIt) {
  // A twin frame that is never given a height, used as the reference for the splitter's own
  // division.
  THttpViewFrame without{store_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
  // Given while frame_ is still hidden, so the height has to wait for the show.
  frame_.SetRequestGridHeight(200);
  const auto splitterSizes = [](THttpViewFrame& view) {
    auto* splitter = view.findChild<QSplitter*>("GridSplitter");
    return splitter ? splitter->sizes() : QList<int>();
  };
  // At both sizes the two hidden frames must split alike, which shows that the 200 was not applied
  // early.
  for (const int height : {120, 500}) {
    SCOPED_TRACE(height);
    for (THttpViewFrame* view : {&frame_, &without}) {
      view->resize(800, height);
      (void)view->grab();  // lays the hidden view out
    }
    EXPECT_EQ(splitterSizes(frame_), splitterSizes(without)) << "the height was applied before the show";
  }
  // Back to the fixture's size, so the detail panel has more than 200 pixels below the grid.
  frame_.resize(1280, 560);
  frame_.show();
  // Lets the layout that follows the show run before the heights are read.
  QApplication::processEvents();
  EXPECT_EQ(frame_.RequestGrid().height(), 200);
  EXPECT_EQ(frame_.RequestGridHeight(), 200);
  EXPECT_GT(frame_.DetailPanel().height(), 200);
}

// Each layout is rendered with a current row: the second child of the first group, then row 3 of
// the flat table.
TEST_F(HttpViewFrameTest, Snapshots) {
  for (const auto& s : kSamples) Capture(s);
  frame_.Core().OnFlushTimer();
  frame_.GroupTree().expandAll();
  frame_.RequestGrid().setCurrentIndex(frame_.Model().index(1, 0, frame_.Model().index(0, 0)));
  test::Snapshot(frame_, "capture_view_grid_grouped");
  frame_.SetGrouping({});
  frame_.RequestGrid().setCurrentIndex(frame_.Model().index(3, 0));
  test::Snapshot(frame_, "capture_view_grid_ungrouped");
}

}  // namespace
}  // namespace cvqt

// A row dragged out of the grid carries the focused request, and the request builder takes it.
namespace cvqt {
namespace {

// The first flush focuses the first row, so the current index holds the focused request.
TEST_F(HttpViewFrameTest, DraggedRowLoadsTheRequestIntoTheBuilder) {
  std::vector<Ref<wi::IwiRequest>> requests;
  for (const auto& s : kSamples) requests.push_back(Capture(s));
  frame_.Core().OnFlushTimer();
  const QModelIndex current = frame_.RequestGrid().currentIndex();
  auto focused = frame_.Core().GetFocusedRequest();
  ASSERT_TRUE(focused);
  // The headers give the builder a Host line to load.
  focused->GetRequestHeaders()->SetTextStr("GET / HTTP/1.1\r\nHost: www.example.org\r\n");
  auto& model = frame_.Model();
  EXPECT_TRUE(model.flags(current) & Qt::ItemIsDragEnabled);
  // The returned QMimeData belongs to the caller, and unique_ptr frees it.
  std::unique_ptr<QMimeData> data(model.mimeData({current}));
  const ThttpGridDragControlObjectEx* drag = GridDrag(data.get());
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->Request().get(), focused.get());

  TRequestBuilderForm builder(manager_);
  builder.show();
  // Enter is sent before the drop, as in a real drag, to the headers editor's viewport.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(builder.RequestHeadersMemo->viewport(), &enter);
  QApplication::sendEvent(builder.RequestHeadersMemo->viewport(), &drop);
  EXPECT_EQ(builder.URLEdit->text(), QString::fromLatin1(focused->GetURL().c_str()));
  // The request line does not stay in the headers editor; only the Host line is shown.
  EXPECT_EQ(builder.RequestHeadersMemo->toPlainText(), "Host: www.example.org");
}

}  // namespace
}  // namespace cvqt
