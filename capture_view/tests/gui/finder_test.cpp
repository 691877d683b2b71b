#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>

#include "GridFixture.h"
#include "Snapshot.h"
#include "ViewFrameFixture.h"
#include "cvqt/dialogs/FindDialog.h"
#include "cvqt/forms/CaptureViewFinder.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "wi/Notify.h"

namespace cvqt {
namespace {

using vx::Ref;

void PressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

TEST(FindDialog, TextsOptionsAndButtons) {
  cv::TwiFindOptions options;
  options.FindText = "old";
  options.Scope_Cookies = false;
  int findNext = 0;
  QWidget owner;
  TwiFindDlg* d = ShowFindDialog(options, &owner, [&] { ++findNext; });
  EXPECT_EQ(d->windowTitle(), "Find");
  EXPECT_FALSE(d->isModal());
  EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(d->FindTextEdt->currentText(), "old");
  EXPECT_FALSE(d->Scope_CookiesCBX->isChecked());
  EXPECT_TRUE(d->ForwardRadio->isChecked());
  EXPECT_EQ(d->FindNextBtn->text(), "&Find Next");
  EXPECT_TRUE(d->FindNextBtn->isDefault());
  EXPECT_EQ(d->ScopeAllBtn->text(), "&All Scope");
  EXPECT_EQ(d->ScopeNoneBtn->text(), "&Select None");
  EXPECT_EQ(d->Scope_QueryStringsCBX->text(), "Query Strings");
  d->ScopeAllActionExecute();
  test::Snapshot(*d, "find_dialog");

  // A changed text starts a new search.
  options.Found_RecIdx = 3;
  d->FindTextEdt->setEditText("needle");
  EXPECT_EQ(options.Found_RecIdx, -1);
  EXPECT_EQ(options.FindText, "old");  // the controls reach the options only with Find Next
  // Enter: the controls into the options, then Find Next; the text goes to the top of the list.
  d->CaseSensitiveCBX->setChecked(true);
  d->ScopeNoneActionExecute();
  d->Scope_StreamCBX->setChecked(true);
  PressKey(d, Qt::Key_Return);
  EXPECT_EQ(findNext, 1);
  EXPECT_EQ(options.FindText, "needle");
  EXPECT_TRUE(options.Option_CaseSensitive);
  EXPECT_FALSE(options.Scope_URLs);
  EXPECT_TRUE(options.Scope_Stream);
  EXPECT_EQ(d->FindTextEdt->itemText(0), "needle");
  // A changed direction starts a new search too.
  options.Found_RecIdx = 5;
  d->BackwardRadio->setChecked(true);
  EXPECT_EQ(options.Found_RecIdx, -1);
  d->FindNextBtn->click();
  EXPECT_EQ(findNext, 2);
  EXPECT_EQ(options.Direction, cv::TFindDirection::fdBackward);
  // No text: nothing.
  d->FindTextEdt->setEditText("");
  d->FindNextBtn->click();
  EXPECT_EQ(findNext, 2);
  // Escape and closing only hide it.
  PressKey(d, Qt::Key_Escape);
  EXPECT_TRUE(d->isHidden());
  d->show();
  d->close();
  EXPECT_TRUE(d->isHidden());
  EXPECT_EQ(d->parent(), &owner);
}

class CaptureViewFindTest : public test::ViewFrameTest {
 protected:
  CaptureViewFindTest() : ViewFrameTest(1100, 600) {}

  Ref<wi::IwiRequest> Capture(const char* url, const char* response) {
    return Finish(store_.Add({.process = "firefox[4211]", .url = url, .response = response}));
  }
  // The record of the focused row.
  int32_t Focused() { return frame_.Model().RecordAt(frame_.RequestGrid().currentIndex()); }
  TCaptureViewFinder& Finder() { return frame_.Finder(); }
  TRequestViewFrame& Detail() { return frame_.GetDetailFrame(); }
  cv::DetailTab ActiveTab() { return static_cast<cv::DetailTab>(Detail().RequestViewPageControl->currentIndex()); }
};

TEST_F(CaptureViewFindTest, FindActionMakesTheDialogOnce) {
  QAction* find = frame_.Menus().FindAction;
  EXPECT_TRUE(find->isEnabled());
  find->trigger();
  TwiFindDlg* first = Finder().Dialog();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  first->hide();
  find->trigger();
  EXPECT_EQ(Finder().Dialog(), first);
  EXPECT_TRUE(first->isVisible());
}

TEST_F(CaptureViewFindTest, RowsDetailTabsAndNotFound) {
  Capture("http://a.example/one", "HTTP/1.1 200 OK\r\nX-Key: needle\r\n");
  Capture("http://b.example/two", "HTTP/1.1 200 OK\r\nServer: plain\r\n");
  Capture("http://c.example/needle", "HTTP/1.1 200 OK\r\nX-Other: needle\r\n");
  frame_.Core().OnFlushTimer();
  frame_.GroupTree().expandAll();
  cv::TwiFindOptions& o = Finder().Options();

  // Only URLs: the third request, its URL column focused, the Headers tab shown.
  o.FindText = "needle";
  o.Scope_Headers = o.Scope_Content = o.Scope_Cookies = o.Scope_QueryStrings = o.Scope_PostData = o.Scope_Stream =
      false;
  Detail().ShowPage(static_cast<int>(cv::DetailTab::Stream));
  ASSERT_TRUE(Finder().FindNext());
  const int32_t third = Focused();
  EXPECT_EQ(frame_.Core().GetRequestAtRecord(third)->GetURL(), "http://c.example/needle");
  EXPECT_EQ(frame_.RequestGrid().currentIndex().column(), RequestGridModel::SectionOf(cv::GridColumn::URL));
  EXPECT_EQ(ActiveTab(), cv::DetailTab::Headers);
  EXPECT_EQ(o.Found_RecIdx, third);
  EXPECT_EQ(o.Found_Scope, cv::TFindScopeType::ftURLs);
  EXPECT_EQ(o.Found_Pos, 18);
  // Past the last row: the tip.
  EXPECT_FALSE(Finder().FindNext());
  EXPECT_EQ(frame_.TipStaticText().text(), "Search string \"needle\" not found.");

  // Headers, from the first row: the response header of the first request, selected in its grid.
  o = cv::TwiFindOptions{};
  o.FindText = "needle";
  o.Scope_URLs = o.Scope_Content = o.Scope_Stream = false;
  frame_.RequestGrid().setCurrentIndex({});
  ASSERT_TRUE(Finder().FindNext());
  const int32_t first = Focused();
  EXPECT_EQ(frame_.Core().GetRequestAtRecord(first)->GetURL(), "http://a.example/one");
  EXPECT_EQ(ActiveTab(), cv::DetailTab::Headers);
  QTableWidget* response = Detail().ResponseHeadersGrid;
  ASSERT_NE(response->currentItem(), nullptr);
  EXPECT_EQ(response->currentItem()->text(), "needle");
  test::Snapshot(frame_, "find_match_in_response_headers");
  // The next Find Next finds nothing more inside the request on show and goes on with the following
  // rows: the second has no match, the third's response header has.
  ASSERT_TRUE(Finder().FindNext());
  EXPECT_EQ(Focused(), third);
  EXPECT_EQ(ActiveTab(), cv::DetailTab::Headers);
  EXPECT_EQ(Detail().ResponseHeadersGrid->currentItem()->text(), "needle");
}

}  // namespace
}  // namespace cvqt
