#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

#include "Snapshot.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "https_server.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

vx::Ref<wi::IwiRequest> Captured() {
  auto r = wi::NewRequest(true);
  r->GetRequestHeaders()->SetTextStr("POST /form HTTP/1.0\r\nHost: a.test\r\nContent-Type: text/plain\r\n");
  r->SetURL("http://a.test/form");
  r->GetPostData()->WriteString("a=b\r\nc=d");
  r->SetSR_OptionalLength(8);
  return r;
}

// Drags data over a control and drops it there, as the user would.
bool DragAndDrop(QWidget* target, QMimeData* data, QColor* colourWhileOver = nullptr, QWidget* window = nullptr) {
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (colourWhileOver && window) *colourWhileOver = window->palette().color(QPalette::Window);
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return enter.isAccepted() && drop.isAccepted();
}

class RequestBuilderTest : public ::testing::Test {
 protected:
  cv::THttpViewManager manager_;
};

TEST_F(RequestBuilderTest, DroppedGridRowLoadsTheRequest) {
  TRequestBuilderForm form(manager_);
  form.show();
  ThttpGridDragControlObjectEx drag(Captured());
  QColor over;
  EXPECT_TRUE(DragAndDrop(form.URLEdit, &drag, &over, &form));
  EXPECT_EQ(over, QColor(Qt::green));
  EXPECT_NE(form.palette().color(QPalette::Window), QColor(Qt::green)) << "back after the drop";
  EXPECT_EQ(form.MethodComboBox->currentText(), "POST");
  EXPECT_EQ(form.URLEdit->text(), "http://a.test/form");
  EXPECT_EQ(form.HttpVersionComboBox->currentText(), "HTTP/1.0");
  EXPECT_EQ(form.RequestHeadersMemo->toPlainText(), "Host: a.test\nContent-Type: text/plain");
  EXPECT_EQ(form.RequestBodyMemo->toPlainText(), "a=b\nc=d");

  // Dropped on an editor as well; a drag without a request, or of another kind, is left alone.
  form.ClearButtonClick();
  ThttpGridDragControlObjectEx empty(nullptr);
  EXPECT_FALSE(DragAndDrop(form.RequestHeadersMemo->viewport(), &empty));
  EXPECT_EQ(form.URLEdit->text(), "http://");
  EXPECT_TRUE(DragAndDrop(form.RequestBodyMemo->viewport(), &drag));
  EXPECT_EQ(form.URLEdit->text(), "http://a.test/form");
}

TEST_F(RequestBuilderTest, ClearKeepsTheSwitchesAndPostShowsThePostDataButton) {
  TRequestBuilderForm form(manager_);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Request Builder");
  EXPECT_EQ(form.AutoAuthenicationCheckBox->text(), "Auto Authenticattion");
  EXPECT_FALSE(form.PostDataButton->isVisible());
  form.MethodComboBox->setCurrentText("post");
  EXPECT_TRUE(form.PostDataButton->isVisible());
  form.MethodComboBox->setCurrentText("PUT");
  EXPECT_FALSE(form.PostDataButton->isVisible());

  form.UseIECookiesCheckBox->setChecked(false);
  form.URLEdit->setText("http://x.test/");
  form.RequestHeadersMemo->setPlainText("A: 1");
  form.ClearButtonClick();
  EXPECT_EQ(form.URLEdit->text(), "http://");
  EXPECT_EQ(form.MethodComboBox->currentText(), "GET");
  EXPECT_TRUE(form.RequestHeadersMemo->toPlainText().isEmpty());
  EXPECT_FALSE(form.UseIECookiesCheckBox->isChecked());
  EXPECT_TRUE(form.AutoRedirectCheckBox->isChecked());

  // The body tab shows the length as sent and rewrites an existing Content-Length line.
  form.RequestHeadersMemo->setPlainText("content-length: 3");
  form.RequestBodyMemo->setPlainText("abc\ndef");
  form.RequestPageControl->setCurrentWidget(form.RequestBodyMemo);
  EXPECT_TRUE(form.ContentLengthText->isVisible());
  EXPECT_EQ(form.ContentLengthText->text(), "Content-Length: 10");
  EXPECT_EQ(form.RequestHeadersMemo->toPlainText(), "Content-Length: 10");
  form.RequestPageControl->setCurrentWidget(form.RequestHeadersMemo);
  EXPECT_FALSE(form.ContentLengthText->isVisible());
}

TEST_F(RequestBuilderTest, SendShowsTheResponse) {
  vxtest::TempDir dir;
  taplin::test::HttpsTestServer server(dir.Path());
  ASSERT_TRUE(server.Running());
  InstallRequestBuilder(manager_, {.extraCaFile = server.CertificatePath()});
  manager_.GetRequestBuilderForm().Show();
  TRequestBuilderForm* form = RequestBuilderWidget(manager_);
  ASSERT_TRUE(form);
  form->resize(1000, 720);
  form->MethodComboBox->setCurrentText("POST");
  form->URLEdit->setText(QString("http://127.0.0.1:%1/builder/echo").arg(server.HttpPort()));
  form->RequestHeadersMemo->setPlainText("Content-Type: application/x-www-form-urlencoded\nAccept: text/plain");
  form->RequestBodyMemo->setPlainText("name=value&other=1");
  form->ExecuteButton->click();
  EXPECT_FALSE(form->ExecuteButton->isEnabled()) << form->MainStatusBar->currentMessage().toStdString() << form->Sending();
  QElapsedTimer t;
  t.start();
  while (form->Sending() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_FALSE(form->Sending());
  EXPECT_TRUE(form->ExecuteButton->isEnabled());
  EXPECT_TRUE(form->ResponseHeadersMemo->toPlainText().startsWith("HTTP/1.1 200 OK"))
      << form->MainStatusBar->currentMessage().toStdString() << form->MainStatusBar->toolTip().toStdString();
  ASSERT_TRUE(form->ContentViewer());
  EXPECT_TRUE(form->ContentViewer()->Text().startsWith("POST /builder/echo HTTP/1.1"));
  EXPECT_TRUE(form->MainStatusBar->currentMessage().startsWith(" HTTP Done.   ByteReceived:"))
      << form->MainStatusBar->currentMessage().toStdString();
  EXPECT_TRUE(form->ResultHintLabel->isVisible());
  EXPECT_TRUE(form->RequestHeadersMemo->toPlainText().endsWith("\nHost:127.0.0.1"));
  EXPECT_EQ(form->GetEnteredURL(), manager_.GetRequestBuilderForm().CurrentURL());
  form->ResponsePageControl->setCurrentIndex(1);
  test::Snapshot(*form, "RequestBuilderForm");

  // A refused scheme reports its error in bold.
  form->URLEdit->setText("file:///etc/passwd");
  form->ExecuteButton->click();
  t.restart();
  while (form->Sending() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(form->MainStatusBar->currentMessage(), " HTTP Unknown Error");
  EXPECT_TRUE(form->MainStatusBar->font().bold());
  EXPECT_FALSE(form->ResultHintLabel->isVisible());

  manager_.CloseRequestBuilder();
  EXPECT_FALSE(manager_.RequestBuilderExists());
}

}  // namespace
}  // namespace cvqt
