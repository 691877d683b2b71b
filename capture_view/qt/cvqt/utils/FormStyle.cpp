/*
 * Copies the stay-on-top flag of the view's top-level window onto a form, changing the form only
 * when the flag differs, since setting window flags can hide a shown window.
 */
#include "cvqt/utils/FormStyle.h"

#include <QWidget>

namespace cvqt {

void CopyParentFormStyle(const QWidget* view, QWidget& form) {
  if (!view) return;
  const bool onTop = view->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  if (form.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) form.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

}  // namespace cvqt
