#include "cvqt/forms/WaitOperationForm.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <map>

#include "cvqt/utils/FormStyle.h"

namespace cvqt {
namespace {

// The one wait window shown, and per view the Begin calls that counted and are still open: a hidden
// view's Begin counts nothing, so its End must not close the wait window of another view.
QPointer<TWaitOperationForm> gWaitForm;
std::map<const QWidget*, int> gWaitOpen;

int OpenWaits() {
  int n = 0;
  for (const auto& [view, count] : gWaitOpen) n += count;
  return n;
}
// The window that was active when the wait began gets the activation back at its end.
QPointer<QWidget> gActiveBefore;

}  // namespace

TWaitOperationForm::TWaitOperationForm(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName("WaitOperationForm");
  setAttribute(Qt::WA_DeleteOnClose);
  // A notice: the focus stays where the user had it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  CopyParentFormStyle(owner, *this);
  auto* panel = new QLabel(tr(kWaitOperationText), this);
  panel->setObjectName("Panel1");
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
  setFixedSize(215, 51);
  if (owner) {
    const QRect frame = owner->window()->frameGeometry();
    move(frame.center() - rect().center());
  }
}

void BeginWaitOperation(QWidget* view) {
  if (!view || !view->isVisible()) return;
  ++gWaitOpen[view];
  if (OpenWaits() > 1) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  gActiveBefore = QApplication::activeWindow();
  gWaitForm = new TWaitOperationForm(view);
  gWaitForm->show();
  // Lets the window paint before the work starts; user input waits until the operation ends.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void EndWaitOperation(QWidget* view) {
  const auto open = gWaitOpen.find(view);
  if (open == gWaitOpen.end()) return;  // its Begin showed nothing
  if (--open->second == 0) gWaitOpen.erase(open);
  if (OpenWaits() > 0) return;
  if (gWaitForm) gWaitForm->close();
  gWaitForm = nullptr;
  if (gActiveBefore && QApplication::activeWindow() != gActiveBefore) QApplication::setActiveWindow(gActiveBefore);
  gActiveBefore = nullptr;
  QApplication::restoreOverrideCursor();
}

TWaitOperationForm* CurrentWaitOperationForm() { return gWaitForm; }

}  // namespace cvqt
