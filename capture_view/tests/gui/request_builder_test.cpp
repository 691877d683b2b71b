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
#include <QTest>
#include <QTimer>
#include <fstream>

#include "Snapshot.h"
#include "cvqt/dialogs/RequestEditors.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/widgets/EditorGrid.h"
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

// The builder window of the view manager, its client trusting the test server.
class BuilderSendTest : public RequestBuilderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    InstallRequestBuilder(manager_, {.extraCaFile = server_.CertificatePath()});
    manager_.GetRequestBuilderForm().Show();
    form_ = RequestBuilderWidget(manager_);
    ASSERT_TRUE(form_);
  }
  void TearDown() override { manager_.CloseRequestBuilder(); }
  std::string EchoUrl() const { return "http://127.0.0.1:" + std::to_string(server_.HttpPort()) + "/builder/echo"; }
  // Clicks Execute and answers what the server received (head and body), as the window shows it.
  std::string SendAndEcho() {
    form_->ExecuteButton->click();
    QElapsedTimer t;
    t.start();
    while (form_->Sending() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(form_->Sending());
    EXPECT_TRUE(form_->MainStatusBar->currentMessage().startsWith(" HTTP Done."))
        << form_->MainStatusBar->currentMessage().toStdString();
    return form_->ContentViewer() ? form_->ContentViewer()->Text().toStdString() : std::string();
  }
  // Clicks "Edit Post Data..." and, in the editor, adds a File row naming file (none when name is
  // empty), then OK.
  void AddFileRowInTheEditor(const std::string& name = {}, const std::string& file = {}) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* editor = qobject_cast<TReqPostDataEditor*>(QApplication::activeModalWidget());
      if (!editor) return;
      shown = true;
      if (name.empty()) return editor->OKBtn->click();
      QAbstractItemModel* m = editor->PostDataGridTableView->model();
      const int row = m->rowCount() - 1;  // the new-item row
      m->setData(m->index(row, TReqPostDataEditor::NameColumn), QString::fromStdString(name), Qt::EditRole);
      m->setData(m->index(row, TReqPostDataEditor::ValueColumn), QString::fromStdString(file), Qt::EditRole);
      editor->OKBtn->click();
    });
    form_->PostDataButton->click();
    EXPECT_TRUE(shown) << "the post-data editor did not open";
  }

  vxtest::TempDir dir_;
  taplin::test::HttpsTestServer server_{dir_.Path()};
  TRequestBuilderForm* form_ = nullptr;
  test::PromptRecorder prompts_;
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
  EXPECT_TRUE(form.PostDataButton->isEnabled()) << "shown, it can be clicked";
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
  EXPECT_TRUE(form->RequestHeadersMemo->toPlainText().endsWith(QString("\nHost:127.0.0.1:%1").arg(server.HttpPort())))
      << form->RequestHeadersMemo->toPlainText().toStdString();
  EXPECT_EQ(form->GetEnteredURL(), manager_.GetRequestBuilderForm().CurrentURL());
  form->ResponsePageControl->setCurrentIndex(1);
  test::Snapshot(*form, "RequestBuilderForm");

  // A refused scheme reports its error in bold.
  form->URLEdit->setText("file:///etc/passwd");
  form->ExecuteButton->click();
  t.restart();
  while (form->Sending() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(form->MainStatusBar->currentMessage(), " HTTP Unknown Error - only http and https URLs can be sent");
  EXPECT_TRUE(form->MainStatusBar->font().bold());
  EXPECT_FALSE(form->ResultHintLabel->isVisible());

  manager_.CloseRequestBuilder();
  EXPECT_FALSE(manager_.RequestBuilderExists());
}

// The Host line the first send appends names the URL's port, so the second send, which goes out with
// that line, asks the server for the same host and port; the line is appended once. Over HTTP and
// HTTPS, on the test server's ports (never a scheme's default).
TEST_F(BuilderSendTest, SecondSendCarriesTheHostAndPortTheFirstAppended) {
  const struct {
    const char* scheme;
    int port;
  } cases[] = {{"http", server_.HttpPort()}, {"https", server_.HttpsPort()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    form_->ClearButtonClick();
    form_->URLEdit->setText(QString("%1://127.0.0.1:%2/builder/echo").arg(c.scheme).arg(c.port));
    const std::string host = "127.0.0.1:" + std::to_string(c.port);
    for (int send = 1; send <= 2; ++send) {
      SCOPED_TRACE(send);
      const std::string echo = SendAndEcho();
      // The one Host line of the request the server received.
      const std::string head = echo.substr(0, echo.find("\r\n\r\n") + 2);
      const auto at = head.find("\r\nHost:");
      ASSERT_NE(at, std::string::npos) << echo;
      EXPECT_EQ(head.find("\r\nHost:", at + 1), std::string::npos) << "one Host line\n" << echo;
      const auto value = head.find_first_not_of(' ', at + 7);
      EXPECT_EQ(head.substr(value, head.find("\r\n", value) - value), host) << echo;
      EXPECT_EQ(form_->RequestHeadersMemo->toPlainText().toStdString(), "Host:" + host);
    }
    test::Snapshot(*form_, QString("RequestBuilderForm_second_send_%1").arg(c.scheme));
  }
}

// The values of the Host lines of a request's head (blanks after the colon left out).
std::vector<std::string> HostsOf(const std::string& request) {
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  std::vector<std::string> hosts;
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const std::string name = head.substr(at + 2, 5);
    if (name != "Host:" && name != "host:") continue;
    const auto value = head.find_first_not_of(' ', at + 7);
    hosts.push_back(head.substr(value, head.find("\r\n", value) - value));
  }
  return hosts;
}

// Sends to one service, then to others without clearing the window: the Host line the first send
// appended names each send's own URL as the server receives it (port and scheme changed, then the
// host), and it stays the request's one Host line. A Host line the user types goes out as typed to
// every URL: one typed beside the appended line replaces it, and the appended line retyped by hand is
// the user's too.
TEST_F(BuilderSendTest, TheAppendedHostLineFollowsTheURLATypedOneStays) {
  const std::string http = std::to_string(server_.HttpPort()), https = std::to_string(server_.HttpsPort());
  QPlainTextEdit* const headers = form_->RequestHeadersMemo;
  const auto send = [&](const std::string& url) {
    form_->URLEdit->setText(QString::fromStdString(url));
    return HostsOf(SendAndEcho());
  };
  using Hosts = std::vector<std::string>;
  const struct {
    std::string url, host;
  } sends[] = {
      {"http://127.0.0.1:" + http + "/builder/echo?h1", "127.0.0.1:" + http},
      {"https://127.0.0.1:" + https + "/builder/echo?h2", "127.0.0.1:" + https},
      {"http://localhost:" + http + "/builder/echo?h3", "localhost:" + http},
      {"http://localhost:" + http + "/builder/echo?h4", "localhost:" + http},
  };
  for (const auto& s : sends) {
    SCOPED_TRACE(s.url);
    EXPECT_EQ(send(s.url), Hosts{s.host});
    EXPECT_EQ(headers->toPlainText().toStdString(), "Host:" + s.host);
  }
  test::Snapshot(*form_, "RequestBuilderForm_host_follows_url");

  // The user types a Host line of their own below the appended one.
  headers->moveCursor(QTextCursor::End);
  QTest::keyClick(headers, Qt::Key_Return);
  QTest::keyClicks(headers, "Host: typed.test");
  for (const std::string& url :
       {"https://127.0.0.1:" + https + "/builder/echo?t1", "http://127.0.0.1:" + http + "/builder/echo?t2"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(send(url), Hosts{"typed.test"});
    EXPECT_EQ(headers->toPlainText(), "Host: typed.test");
  }

  // The line appended, then removed and typed again as it read.
  form_->ClearButtonClick();
  EXPECT_EQ(send("http://127.0.0.1:" + http + "/builder/echo?r1"), Hosts{"127.0.0.1:" + http});
  headers->selectAll();
  QTest::keyClick(headers, Qt::Key_Delete);
  QTest::keyClicks(headers, QString::fromStdString("Host:127.0.0.1:" + http));
  EXPECT_EQ(send("https://127.0.0.1:" + https + "/builder/echo?r2"), Hosts{"127.0.0.1:" + http});
  EXPECT_EQ(headers->toPlainText().toStdString(), "Host:127.0.0.1:" + http);
}

// A captured request dropped on the window after a send keeps its own Host line, also one that reads
// as the line the send appended: it goes out as it came to another URL.
TEST_F(BuilderSendTest, ALoadedRequestKeepsAHostLineThatReadsLikeTheAppendedOne) {
  const std::string http = std::to_string(server_.HttpPort()), https = std::to_string(server_.HttpsPort());
  form_->URLEdit->setText(QString::fromStdString(EchoUrl()));
  EXPECT_EQ(HostsOf(SendAndEcho()), std::vector<std::string>{"127.0.0.1:" + http});
  ASSERT_EQ(form_->RequestHeadersMemo->toPlainText().toStdString(), "Host:127.0.0.1:" + http);

  auto captured = wi::NewRequest(true);
  captured->GetRequestHeaders()->SetTextStr("GET /builder/echo?loaded HTTP/1.1\r\nHost:127.0.0.1:" + http + "\r\n");
  captured->SetURL(EchoUrl() + "?loaded");
  ThttpGridDragControlObjectEx drag(captured);
  ASSERT_TRUE(DragAndDrop(form_->URLEdit, &drag));
  form_->URLEdit->setText(QString::fromStdString("https://127.0.0.1:" + https + "/builder/echo?loaded"));
  EXPECT_EQ(HostsOf(SendAndEcho()), std::vector<std::string>{"127.0.0.1:" + http});
  EXPECT_EQ(form_->RequestHeadersMemo->toPlainText().toStdString(), "Host:127.0.0.1:" + http);
}

// "Auto Cookies" on: a loaded request carrying a cookie the server set before goes out with one
// Cookie line, that cookie once, with redirects followed or not.
TEST_F(BuilderSendTest, AutoCookiesSendsALoadedRequestsCookieOnce) {
  form_->UseIECookiesCheckBox->setChecked(true);
  form_->URLEdit->setText(QString("http://127.0.0.1:%1/builder/cookie").arg(server_.HttpPort()));
  SendAndEcho();  // the server sets "session=abc"
  for (const bool redirects : {false, true}) {
    SCOPED_TRACE(redirects ? "redirects followed" : "redirects not followed");
    form_->AutoRedirectCheckBox->setChecked(redirects);
    auto captured = wi::NewRequest(true);
    captured->GetRequestHeaders()->SetTextStr("GET /builder/echo HTTP/1.1\r\nCookie: session=abc\r\n");
    captured->SetURL(EchoUrl());
    ThttpGridDragControlObjectEx drag(captured);
    ASSERT_TRUE(DragAndDrop(form_->URLEdit, &drag));
    const std::string echo = SendAndEcho();
    const std::string head = echo.substr(0, echo.find("\r\n\r\n") + 2);
    const auto at = head.find("\r\nCookie:");
    ASSERT_NE(at, std::string::npos) << echo;
    EXPECT_EQ(head.find("\r\nCookie:", at + 2), std::string::npos) << "one Cookie line\n" << echo;
    EXPECT_EQ(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2), "Cookie: session=abc") << echo;
  }
  test::Snapshot(*form_, "RequestBuilderForm_auto_cookies");
}

// "Auto Cookies" and "Auto Redirect" on, a Cookie line typed under the Host line the first send
// appended: a request that the server answers with a cookie and a redirection to the same server,
// another port of its host or another host reaches the last one with one Host line naming it and at
// most one Cookie line, holding only the cookies that server may have.
TEST_F(BuilderSendTest, ARedirectedSendCarriesTheHostAndCookiesOfEachServer) {
  ASSERT_TRUE(form_->UseIECookiesCheckBox->isChecked() && form_->AutoRedirectCheckBox->isChecked());
  const std::string first = "127.0.0.1:" + std::to_string(server_.HttpPort());
  form_->URLEdit->setText(QString::fromStdString("http://" + first + "/builder/cookie"));
  SendAndEcho();  // the server sets "session=abc"; the window appends "Host:" and the first server
  ASSERT_EQ(form_->RequestHeadersMemo->toPlainText().toStdString(), "Host:" + first);
  form_->RequestHeadersMemo->moveCursor(QTextCursor::End);
  QTest::keyClick(form_->RequestHeadersMemo, Qt::Key_Return);
  QTest::keyClicks(form_->RequestHeadersMemo, "Cookie: manual=1");
  ASSERT_NE(server_.OtherHostPort(), 0) << "127.0.0.2 cannot be had";
  const struct {
    std::string to, cookies;
  } cases[] = {
      {first, "Cookie: session=abc; rc=fromredir; manual=1"},
      {"127.0.0.1:" + std::to_string(server_.SecondHttpPort()), "Cookie: session=abc; rc=fromredir"},
      {"127.0.0.2:" + std::to_string(server_.OtherHostPort()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    form_->URLEdit->setText(QString::fromStdString("http://" + first + "/builder/hop?to=http://" + c.to +
                                                   "/builder/echo&set=rc=fromredir"));
    const std::string echo = SendAndEcho();
    EXPECT_EQ(HostsOf(echo), std::vector<std::string>{c.to}) << echo;
    const std::string head = echo.substr(0, echo.find("\r\n\r\n") + 2);
    std::vector<std::string> cookies;
    for (size_t at = head.find("\r\nCookie:"); at != std::string::npos; at = head.find("\r\nCookie:", at + 2))
      cookies.push_back(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2));
    EXPECT_EQ(cookies, c.cookies.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.cookies}) << echo;
  }
  test::Snapshot(*form_, "RequestBuilderForm_redirect_to_another_host");
}

// A send that fails says why after the status text: HTTPS to a server whose certificate the client
// does not trust names the certificate problem (the tool tip has it too).
TEST_F(RequestBuilderTest, FailedSendTellsTheClientsReason) {
  vxtest::TempDir dir;
  taplin::test::HttpsTestServer server(dir.Path());
  ASSERT_TRUE(server.Running());
  InstallRequestBuilder(manager_);  // the system's CAs only: the server's own certificate is not among them
  manager_.GetRequestBuilderForm().Show();
  TRequestBuilderForm* form = RequestBuilderWidget(manager_);
  ASSERT_TRUE(form);
  form->resize(1000, 720);
  form->URLEdit->setText(QString("https://127.0.0.1:%1/builder/echo").arg(server.HttpsPort()));
  form->ExecuteButton->click();
  QElapsedTimer t;
  t.start();
  while (form->Sending() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_FALSE(form->Sending());
  const QString status = form->MainStatusBar->currentMessage();
  EXPECT_TRUE(status.startsWith(" HTTP Unknown Error - SSL certificate problem: ")) << status.toStdString();
  EXPECT_TRUE(status.contains("certificate")) << status.toStdString();
  EXPECT_EQ(status, " HTTP Unknown Error - " + form->MainStatusBar->toolTip());
  EXPECT_TRUE(form->MainStatusBar->font().bold());
  EXPECT_FALSE(form->ResultHintLabel->isVisible());
  EXPECT_TRUE(server.Exchanges().empty()) << "nothing was sent to a server not trusted";
  test::Snapshot(*form, "RequestBuilderForm_untrusted_certificate");
  manager_.CloseRequestBuilder();
}

// "Edit Post Data..." reads the multipart body in the window (line ends as typed, LF) and the
// body it writes back goes out with CR LF line ends, as HTTP needs.
TEST_F(BuilderSendTest, PostDataEditorReadsAndWritesMultipartBodies) {
  form_->MethodComboBox->setCurrentText("POST");
  form_->URLEdit->setText(QString::fromStdString(EchoUrl()));
  form_->RequestHeadersMemo->setPlainText("Content-Type: multipart/form-data; boundary=XyZ");
  form_->RequestBodyMemo->setPlainText("--XyZ\nContent-Disposition: form-data; name=\"title\"\n\nQ3\n--XyZ--");
  AddFileRowInTheEditor();
  EXPECT_TRUE(prompts_.errors.isEmpty()) << prompts_.errors.join("; ").toStdString();
  EXPECT_TRUE(form_->GetContentType().starts_with("multipart/form-data;boundary=-----")) << form_->GetContentType();
  // The editor reads its own body again.
  AddFileRowInTheEditor();
  EXPECT_TRUE(prompts_.errors.isEmpty()) << prompts_.errors.join("; ").toStdString();
  const std::string type = form_->GetContentType();
  const std::string boundary = type.substr(type.find('=') + 1);

  const std::string echo = SendAndEcho();
  EXPECT_NE(echo.find("Content-Disposition: form-data; name=\"title\"\r\n\r\nQ3\r\n--" + boundary), std::string::npos)
      << echo;
}

// A captured request whose part carries the upload placeholder and names a private file (any server
// or page can make a program send one) never uploads that file, dragged in and sent as it is, nor
// after the post-data editor wrote the body anew; a file the user names in the editor does upload.
TEST_F(BuilderSendTest, ACapturedPlaceholderNeverUploadsAFile) {
  const std::string secret = dir_.File("secret.txt");
  std::ofstream(secret) << "TOP-SECRET";
  const std::string mine = dir_.File("mine.txt");
  std::ofstream(mine) << "MY-UPLOAD";
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"up\"; filename=\"" + secret +
                           "\"\r\n\r\n<file content placeholder>\r\n--b--\r\n";
  auto r = wi::NewRequest(true);
  r->GetRequestHeaders()->SetTextStr(
      "POST /builder/echo HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n");
  r->SetURL(EchoUrl());
  r->GetPostData()->WriteString(body);
  r->SetSR_OptionalLength(static_cast<uint32_t>(body.size()));
  ThttpGridDragControlObjectEx drag(r);
  ASSERT_TRUE(DragAndDrop(form_->RequestBodyMemo->viewport(), &drag));

  std::string echo = SendAndEcho();
  EXPECT_EQ(echo.find("TOP-SECRET"), std::string::npos) << echo;
  EXPECT_NE(echo.find("<file content placeholder>"), std::string::npos) << echo;

  AddFileRowInTheEditor("mine", mine);
  EXPECT_TRUE(prompts_.errors.isEmpty()) << prompts_.errors.join("; ").toStdString();
  echo = SendAndEcho();
  EXPECT_EQ(echo.find("TOP-SECRET"), std::string::npos) << echo;
  EXPECT_NE(echo.find("MY-UPLOAD"), std::string::npos) << "the file the user named goes out\n" << echo;

  // A body the user types after clearing the window is the user's own.
  form_->ClearButtonClick();
  form_->MethodComboBox->setCurrentText("POST");
  form_->URLEdit->setText(QString::fromStdString(EchoUrl()));
  form_->RequestHeadersMemo->setPlainText("Content-Type: multipart/form-data; boundary=b");
  form_->RequestBodyMemo->setPlainText(
      QString::fromStdString(body).replace(QString::fromStdString(secret), QString::fromStdString(mine)));
  echo = SendAndEcho();
  EXPECT_NE(echo.find("MY-UPLOAD"), std::string::npos) << echo;
}

}  // namespace
}  // namespace cvqt
