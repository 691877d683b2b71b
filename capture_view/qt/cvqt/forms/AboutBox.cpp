/*
 * Builds the modal about box: an icon, the product name and version, a description, two clickable
 * link labels and a read-only acknowledgements memo, laid out at a fixed width. The constructor
 * reads the version information of moduleFile into info_ and centres the box on the primary
 * screen. The link texts come from the public HomeURL and MailAddress fields, which are copied
 * into the labels only in showEvent, so they must be set before the box is shown. TClickLabel
 * turns a left-button release into clicked(), which is routed to HomeURLLabelClick and
 * MailtoLabelClick; both hand the address to Shell().openUrl.
 */
#include "cvqt/forms/AboutBox.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "cv/GridMenus.h"
#include "cvqt/utils/ShellHooks.h"

namespace cvqt {

namespace {

// Passes the byte count explicitly, so the whole std::string is decoded as UTF-8 without depending
// on a terminating zero.
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

constexpr char kAboutText[] =
    "Captures the HTTP and HTTPS traffic of programs, TLS included, and shows every request.";
constexpr char kThanksText[] =
    "Built with Qt, QScintilla, OpenSSL, libcurl, zlib, pugixml, nlohmann/json, libxlsxwriter and GoogleTest.\n"
    "\n"
    "Thanks to everyone who reported problems, sent captures that broke something, and suggested the features "
    "that made it into this version.";

// Gives a label the look of a link. Plain-text format makes an address show literally instead of
// being parsed as rich text.
void MakeLink(QLabel& label) {
  label.setStyleSheet(QStringLiteral("QLabel { color: blue; text-decoration: underline; }"));
  label.setCursor(Qt::PointingHandCursor);
  label.setTextFormat(Qt::PlainText);
}

}  // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A click counts only if the release happens inside the label, so pressing and then dragging off
  // the label cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TAboutBox::TAboutBox(QWidget* parent, const std::string& moduleFile) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);

  AboutIcon = new QLabel(this);
  AboutIcon->setObjectName("AboutIcon");
  AboutIcon->setFixedSize(48, 48);
  AboutIcon->setAttribute(Qt::WA_TranslucentBackground);
  QFont big = font();
  big.setBold(true);
  big.setPixelSize(15);
  ProductNamelbl = new QLabel(this);
  ProductNamelbl->setObjectName("ProductNamelbl");
  ProductNamelbl->setFont(big);
  ProductNamelbl->setTextFormat(Qt::PlainText);
  VerLabel = new QLabel(this);
  VerLabel->setObjectName("VerLabel");
  VerLabel->setFont(big);
  VerLabel->setTextFormat(Qt::PlainText);
  TextLabel = new QLabel(tr(kAboutText), this);
  TextLabel->setObjectName("TextLabel");
  TextLabel->setWordWrap(true);
  HomeURLLabel = new TClickLabel(this);
  HomeURLLabel->setObjectName("HomeURLLabel");
  MakeLink(*HomeURLLabel);
  MailtoLabel = new TClickLabel(this);
  MailtoLabel->setObjectName("MailtoLabel");
  MakeLink(*MailtoLabel);
  ThanksToMemo = new QPlainTextEdit(tr(kThanksText), this);
  ThanksToMemo->setObjectName("ThanksToMemo");
  ThanksToMemo->setReadOnly(true);
  ThanksToMemo->setFrameShape(QFrame::NoFrame);
  ThanksToMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The memo's base colour is set to the button colour so it blends into the dialog background
  // instead of looking like an input field.
  ThanksToMemo->setBackgroundRole(QPalette::Button);
  QPalette p = ThanksToMemo->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  ThanksToMemo->setPalette(p);
  // The height stays at 90 px whatever the text length; the scroll bar is always on, so longer
  // text scrolls instead of growing the box.
  ThanksToMemo->setFixedHeight(90);
  OKButton = new QPushButton(tr("OK"), this);
  OKButton->setObjectName("OKButton");
  // As the default button, OK also takes the Enter key.
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(HomeURLLabel, &TClickLabel::clicked, this, &TAboutBox::HomeURLLabelClick);
  connect(MailtoLabel, &TClickLabel::clicked, this, &TAboutBox::MailtoLabelClick);

  auto* names = new QVBoxLayout;
  names->addWidget(ProductNamelbl);
  names->addWidget(VerLabel);
  names->addWidget(TextLabel);
  names->addSpacing(6);
  names->addWidget(HomeURLLabel);
  names->addWidget(MailtoLabel);
  auto* top = new QHBoxLayout;
  top->addWidget(AboutIcon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(names, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addWidget(ThanksToMemo);
  layout->addLayout(buttons);
  // Only the width is fixed; the height comes from adjustSize below.
  setFixedWidth(420);

  // FormCreate: the module's own version information.
  cv::ReadFileVersionInfo(moduleFile, info_);
  // The version gets a "V" prefix, e.g. a FileVersion of "2.1.0" is shown as "V2.1.0".
  VerLabel->setText(QStringLiteral("V") + Utf8(info_.FileVersion));
  setWindowTitle(QStringLiteral("About ") + Utf8(info_.ProductName));
  ProductNamelbl->setText(Utf8(info_.ProductName));

  // The size is settled before centring, so frameGeometry gives the final size and the box is
  // placed truly centred.
  adjustSize();
  // The box is centred only when there is a primary screen; otherwise it keeps its default
  // position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

void TAboutBox::showEvent(QShowEvent* event) {
  // The texts are taken here rather than in the constructor, because the opener assigns HomeURL
  // and MailAddress after constructing the box.
  HomeURLLabel->setText(HomeURL);
  MailtoLabel->setText(MailAddress);
  QDialog::showEvent(event);
}

void TAboutBox::HomeURLLabelClick() {
  // The label text is the URL itself. The box closes first, and the desktop's opener is only asked
  // for addresses cv::IsOpenableUrl accepts.
  const QString url = HomeURLLabel->text();
  close();
  // Only web addresses go to the desktop's opener.
  if (cv::IsOpenableUrl(url.toStdString())) Shell().openUrl(QUrl(url));
}

void TAboutBox::MailtoLabelClick() {
  const QString address = MailtoLabel->text();
  // With an empty address nothing opens. A non-empty one gets the "mailto:" scheme prepended.
  if (!address.isEmpty()) Shell().openUrl(QUrl(QStringLiteral("mailto:") + address));
}

}  // namespace cvqt
