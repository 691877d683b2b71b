// The wait window: a small borderless notice, "In operation, please wait...", shown while the view
// starts or stops a capture or loads or saves a log. One at a time in the process.
#pragma once

#include <QWidget>

namespace cvqt {

inline constexpr char kWaitOperationText[] = "In operation, please wait...";  // verbatim

class TWaitOperationForm : public QWidget {
  Q_OBJECT

 public:
  // Centred on the owner's window, with its stay-on-top style.
  explicit TWaitOperationForm(QWidget* owner);
};

// Only while the view's window is shown: the hourglass, the wait window (painted before the work
// starts; user input waits), then EndWaitOperation takes both away. Calls nest, across views too;
// a Begin while the view is hidden shows nothing, and its End does nothing (it never ends the wait of
// another view).
void BeginWaitOperation(QWidget* view);
void EndWaitOperation(QWidget* view);
// The wait window shown now, or null.
TWaitOperationForm* CurrentWaitOperationForm();

}  // namespace cvqt
