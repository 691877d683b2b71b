// Windows the view opens (wait window, request builder, about box, encode/decode, JSON viewer) take
// the form style of the window that holds the view: normal or stay-on-top.
#pragma once

class QWidget;

namespace cvqt {

// Gives form the stay-on-top style of the view's window (or takes it away). Call before showing.
void CopyParentFormStyle(const QWidget* view, QWidget& form);

}  // namespace cvqt
