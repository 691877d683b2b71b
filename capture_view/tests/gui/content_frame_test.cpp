/*
 * Tests of the HTTP content frame that each build a response with Received, show it through
 * ShowRequest or ShowFile, and check which tab the frame picks, what the browser, image, editor
 * and URL-decode views hold, and the size line in ContentInfoEdit. Received writes the raw
 * response bytes onto the request; a finished one is closed and has PrepareContent run, an
 * unfinished one is left at the send stage. PauseCount swaps the frame's suspend and resume hooks
 * for counters, so a test can check that every pause of capture notifications is matched by a
 * resume, including when loading fails. Further tests cover the private temporary file kept for
 * the shown body and the Export button's file-name hook.
 */
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>

#include "ScopedEdition.h"
#include "Snapshot.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "vx/MemStreams.h"
#include "vxtest/Deflate.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

// Each header passed in must end with CRLF, because Content-Length is appended straight after it;
// the length is the body's byte count, so "<p>second</p>" gives 13.
vx::Ref<wi::IwiRequest> Received(const std::string& headers, const std::string& body, bool finished = true) {
  auto r = wi::NewRequest(true);
  r->SetURL("http://shop.example/orders/status.html");
  r->AppendSocketRecv("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
  // An unfinished request stays at the send stage and skips PrepareContent, which is what makes
  // the frame show its waiting text further down.
  r->SetRequest_Stage(finished ? wi::re_REQUEST_CLOSE : wi::re_REQUEST_SEND);
  if (finished) r->PrepareContent();
  return r;
}

// Counts the frame's pauses of capture notifications.
struct PauseCount {
  // Both lambdas capture this, so the counter must stay at one address for as long as the frame
  // can call the hooks.
  explicit PauseCount(THTTPContentFrame& f) {
    f.suspendNotifications = [this] { ++suspended; };
    f.resumeNotifications = [this] { ++resumed; };
  }
  int suspended = 0, resumed = 0;
};

// Real PNG bytes of the given size, so the image view can be checked against the width and height
// it was given (320 by 180 below); the gradient and caption only make the snapshot readable.
std::string Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(30, 90, 200));
  g.setColorAt(1, QColor(250, 200, 40));
  p.fillRect(image.rect(), g);
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Sans", 20, QFont::Bold));
  p.drawText(image.rect(), Qt::AlignCenter, "captured.png");
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// LOCALFILE is replaced at run time with the file URL of a picture written into a temporary
// folder, so the test can see whether the browser view ever reads a file that really exists.
const char* kHostilePage =
    "<html><head><title>Order</title>"
    "<link rel=\"stylesheet\" href=\"file:///etc/passwd\">"
    "<script>document.write('<p>SCRIPT RAN</p>'); fetch('http://tracker.example/x');</script></head>"
    "<body><h1>Order 1042 &mdash; shipped</h1>"
    "<p>Your parcel left the warehouse on <b>14 December</b>.</p>"
    "<img src=\"http://tracker.example/pixel.gif\" alt=\"[remote image]\">"
    "<img src=\"LOCALFILE\">"
    "<ul><li>Keyboard &times; 1</li><li>Mouse &times; 2</li></ul>"
    "<p><a href=\"file:///etc/shadow\">local file</a> and <a href=\"http://shop.example/\">shop</a></p>"
    "</body></html>";

TEST(ContentFrame, HostileHtmlLoadsNothing) {
  wi::test::ScopedIsIEAddon standAlone(false);
  THTTPContentFrame frame;
  PauseCount pauses(frame);
  frame.resize(720, 360);
  // A picture that exists on this machine: the page must not read it.
  QTemporaryDir dir;
  // The URL is built once and reused, so the string put into the page is exactly the one looked
  // for among the refused loads.
  const QString local = QUrl::fromLocalFile(dir.filePath("local.png")).toString();
  {
    QFile f(dir.filePath("local.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string png = Png(40, 40);
    f.write(png.data(), qint64(png.size()));
  }
  std::string page = kHostilePage;
  // 9 is the length of the placeholder "LOCALFILE".
  page.replace(page.find("LOCALFILE"), 9, local.toStdString());
  frame.ShowRequest(Received("Content-Type: text/html; charset=utf-8\r\n", page).get());
  EXPECT_EQ(frame.ContentType(), "text/html");
  // HTML opens on the editor tab; the browser tab (index 1) is offered but not filled until it is
  // chosen.
  EXPECT_EQ(frame.HttpContentPageControl->currentWidget(), frame.EditorTabSheet);
  // A widget that was never shown reports every child as hidden, so the tab bar only has to be
  // visible when the frame itself is.
  EXPECT_TRUE(frame.HttpContentPageControl->tabBar()->isVisible() || !frame.isVisible());
  EXPECT_TRUE(frame.HttpContentPageControl->isTabVisible(1));
  EXPECT_FALSE(frame.BrowserLoaded());

  frame.HttpContentPageControl->setCurrentWidget(frame.BrowserTabSheet);
  // Choosing the browser tab is what triggers the deferred load.
  ASSERT_TRUE(frame.BrowserLoaded());
  // The snapshot shows and lays out the frame, which makes the browser ask for the page's images,
  // so the refused list below is complete.
  test::Snapshot(frame, "content_frame_html");  // shown and laid out: images were asked for
  SafeTextBrowser* browser = frame.GetBrowserFrame()->EmbedWB;
  const QString text = browser->toPlainText();
  EXPECT_TRUE(text.contains("Order 1042")) << text.toStdString();
  EXPECT_FALSE(text.contains("SCRIPT RAN"));
  // Every resource the page names was asked for and refused: nothing was read or fetched.
  QStringList asked;
  for (const QUrl& u : browser->refusedLoads) asked << u.toString();
  EXPECT_TRUE(asked.contains("http://tracker.example/pixel.gif")) << asked.join(' ').toStdString();
  EXPECT_TRUE(asked.contains(local));
  for (const QUrl& u : browser->refusedLoads)
    EXPECT_FALSE(browser->document()->resource(QTextDocument::ImageResource, u).isValid());
  // The first show plus the deferred browser load come to exactly one pause and one resume.
  EXPECT_EQ(pauses.suspended, 1);
  EXPECT_EQ(pauses.resumed, 1);
  // The byte count is the length of the page after the placeholder was replaced.
  EXPECT_EQ(frame.ContentInfoEdit->text(), QString("text/html: %1 bytes").arg(page.size()));

  // The user's choice of the Browser tab holds for the next HTML body.
  frame.ShowRequest(Received("Content-Type: text/html\r\n", "<p>second</p>").get());
  // Once the user has picked the browser tab, the next HTML body opens there rather than in the
  // editor.
  EXPECT_EQ(frame.HttpContentPageControl->currentWidget(), frame.BrowserTabSheet);
  EXPECT_TRUE(frame.GetBrowserFrame()->EmbedWB->toPlainText().contains("second"));
  EXPECT_EQ(pauses.suspended, pauses.resumed);
}

TEST(ContentFrame, ImageAndBrokenImage) {
  wi::test::ScopedIsIEAddon standAlone(false);
  THTTPContentFrame frame;
  PauseCount pauses(frame);
  frame.resize(520, 300);
  frame.ShowRequest(Received("Content-Type: image/png\r\n", Png(320, 180)).get());
  EXPECT_EQ(frame.HttpContentPageControl->currentWidget(), frame.BrowserTabSheet);
  // A picture has only one view, so the tab bar is hidden.
  EXPECT_FALSE(frame.HttpContentPageControl->tabBar()->isVisibleTo(&frame));
  ASSERT_TRUE(frame.GetBrowserFrame()->ShowsImage());
  EXPECT_EQ(frame.GetBrowserFrame()->ImageLabel->pixmap().size(), QSize(320, 180));
  test::Snapshot(frame, "content_frame_image");

  const std::string png = Png(320, 180);
  // A third of the PNG cannot be decoded, so the frame falls back to an explanatory text in the
  // browser view.
  frame.ShowRequest(Received("Content-Type: image/png\r\n", png.substr(0, png.size() / 3)).get());
  EXPECT_FALSE(frame.GetBrowserFrame()->ShowsImage());
  EXPECT_TRUE(frame.GetBrowserFrame()->EmbedWB->toPlainText().contains("The image cannot be shown"));
  test::Snapshot(frame, "content_frame_broken_image");
  // One pause and one resume for each of the two shows, the failed decode included.
  EXPECT_EQ(pauses.suspended, 2);
  EXPECT_EQ(pauses.resumed, 2);

  // An SVG drawing that names a local picture is not decoded (the reader would read that file).
  frame.ShowRequest(Received("Content-Type: image/svg+xml\r\n",
                             "<svg xmlns='http://www.w3.org/2000/svg' width='50' height='50'>"
                             "<image href='/usr/share/pixmaps/x.png' width='50' height='50'/></svg>")
                        .get());
  EXPECT_FALSE(frame.GetBrowserFrame()->ShowsImage());
  EXPECT_TRUE(frame.GetBrowserFrame()->EmbedWB->toPlainText().contains("refers to other pictures"));
  // The drawing-only SVG is checked only where the installed Qt image plugins can read SVG.
  if (QImageReader::supportedImageFormats().contains("svg")) {
    frame.ShowRequest(Received("Content-Type: image/svg+xml\r\n",
                               "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='120'>"
                               "<rect x='10' y='10' width='180' height='100' rx='16' fill='#2a6'/>"
                               "<circle cx='100' cy='60' r='30' fill='#fc3'/></svg>")
                          .get());
    EXPECT_TRUE(frame.GetBrowserFrame()->ShowsImage());
  }
}

TEST(ContentFrame, JsonGzipAndInfo) {
  wi::test::ScopedIsIEAddon standAlone(false);
  THTTPContentFrame frame;
  frame.resize(640, 320);
  const std::string json =
      R"({"order":{"id":1042,"state":"shipped","items":[{"sku":"KB-1","qty":1},{"sku":"MS-2","qty":2}],)"
      R"("note":null,"gift":false}})";
  frame.ShowRequest(Received("Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
                             vxtest::Deflate(json, 31))
                        .get());
  EXPECT_EQ(frame.HttpContentPageControl->currentWidget(), frame.BrowserTabSheet);
  const QString shown = frame.GetBrowserFrame()->EmbedWB->toPlainText();
  EXPECT_TRUE(shown.contains("\"state\": \"shipped\"")) << shown.toStdString();
  // The editor holds the decoded JSON bytes, while the browser view shows it reformatted with ": "
  // after each key.
  EXPECT_EQ(frame.GetContentEditor()->Bytes(), json);  // decoded once, shown as received decoded
  // The count is the decoded size, followed by the gzip size, which is not checked here.
  EXPECT_TRUE(frame.ContentInfoEdit->text().startsWith(QString("application/json: %1 bytes, gzip compressed to ")
                                                           .arg(json.size())))
      << frame.ContentInfoEdit->text().toStdString();
  test::Snapshot(frame, "content_frame_json");

  frame.HttpContentPageControl->setCurrentWidget(frame.EditorTabSheet);
  // On the editor tab the action button appears and carries the editor's own popup menu.
  EXPECT_TRUE(frame.ActionButton->isVisibleTo(&frame));
  EXPECT_EQ(frame.ActionButton->menu(), frame.GetContentEditor()->SynEdtPopupMenu);
}

TEST(ContentFrame, WaitingFormBodyAndExport) {
  wi::test::ScopedIsIEAddon standAlone(false);
  THTTPContentFrame frame;
  frame.resize(600, 260);
  auto done = Received("Content-Type: text/css\r\n", "a { color: red }");
  frame.ShowRequest(done.get());
  // CSS gets no browser tab, so index 1 stays hidden.
  EXPECT_FALSE(frame.HttpContentPageControl->isTabVisible(1));  // CSS: the editor alone
  const QString info = frame.ContentInfoEdit->text();

  // An unfinished request puts the waiting text in the editor and leaves the earlier size line
  // untouched.
  frame.ShowRequest(Received("Content-Type: text/css\r\n", "x", false).get());
  EXPECT_EQ(frame.GetContentEditor()->Bytes(), "<Request is not completed.  waiting...>");
  EXPECT_EQ(frame.ContentInfoEdit->text(), info);  // left as it was
  QTemporaryDir dir;
  const QString target = dir.filePath("waiting.txt");
  // The waiting text has no file behind it, so the preset name is empty, and the export writes the
  // text on show.
  frame.exportFileName = [&](const QString& preset) {
    EXPECT_TRUE(preset.isEmpty());
    return target;
  };
  frame.ExportButtonClick();
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), "<Request is not completed.  waiting...>");

  // Each pair becomes one CRLF-terminated line; "+" and %20 both become a space, and each two-byte
  // %C3%B6 comes out as the single byte \xF6.
  frame.ShowRequest(Received("Content-Type: application/x-www-form-urlencoded\r\n",
                             "user=J%C3%B6rg+M&city=K%C3%B6ln%20Mitte")
                        .get());
  EXPECT_TRUE(frame.HttpContentPageControl->isTabVisible(2));
  EXPECT_EQ(frame.GetURLParamsEditor()->Bytes(), "user=J\xF6rg M\r\ncity=K\xF6ln Mitte\r\n");
  frame.HttpContentPageControl->setCurrentWidget(frame.URLDecodeTab);
  test::Snapshot(frame, "content_frame_urldecode");
  // A body with nothing encoded in it hides the URL-decode tab (index 2).
  frame.ShowRequest(Received("Content-Type: application/x-www-form-urlencoded\r\n", "user=x").get());
  EXPECT_FALSE(frame.HttpContentPageControl->isTabVisible(2));

  // Export of a shown body: the file's bytes under the request's file name.
  frame.exportFileName = [&](const QString& preset) {
    EXPECT_FALSE(preset.isEmpty());
    return dir.filePath("export.bin");
  };
  frame.ExportButtonClick();
  QFile exported(dir.filePath("export.bin"));
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  EXPECT_EQ(exported.readAll().toStdString(), "user=x");
}

TEST(ContentFrame, TemporaryFilesArePrivateAndRemoved) {
  wi::test::ScopedIsIEAddon standAlone(false);
  std::string first, second;
  {
    THTTPContentFrame frame;
    frame.ShowRequest(Received("Content-Type: text/plain\r\n", "secret=1").get());
    // The body is written to a temporary file: owner-only permissions, a folder only the owner can
    // enter, and an extension that follows the content type.
    first = frame.TempFile();
    ASSERT_FALSE(first.empty());
    struct stat st {}, dirSt{};
    ASSERT_EQ(lstat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(std::filesystem::path(first).parent_path().c_str(), &dirSt), 0);
    EXPECT_EQ(dirSt.st_mode & 0777, 0700u);
    EXPECT_TRUE(first.ends_with(".txt")) << first;
    frame.ShowRequest(Received("Content-Type: text/plain\r\n", "secret=2").get());
    second = frame.TempFile();
    // Showing another body deletes the previous file; Clear(true) and destroying the frame delete
    // the current one.
    EXPECT_FALSE(std::filesystem::exists(first));  // replaced
    frame.Clear(true);
    EXPECT_FALSE(std::filesystem::exists(second));
    frame.ShowRequest(Received("Content-Type: text/plain\r\n", "secret=3").get());
    second = frame.TempFile();
  }
  EXPECT_FALSE(std::filesystem::exists(second));  // destroyed
}

TEST(ContentFrame, FailedLoadResumesNotifications) {
  THTTPContentFrame frame;
  PauseCount pauses(frame);
  // A picture file that went away between plan and load.
  EXPECT_ANY_THROW(frame.ShowFile("/nonexistent/folder/picture.png", "image/png"));
  EXPECT_EQ(pauses.suspended, 1);
  EXPECT_EQ(pauses.resumed, 1);
  // With the view manager's own pause: never left muted.
  THTTPContentFrame plain;
  EXPECT_ANY_THROW(plain.ShowFile("/nonexistent/folder/picture.png", "image/png"));
  EXPECT_FALSE(cv::GetViewManager().NotificationsSuspended());
}

}  // namespace
}  // namespace cvqt
