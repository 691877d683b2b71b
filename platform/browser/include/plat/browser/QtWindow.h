// Window handles of widgets (Window.h): the handle of a widget and the widget of a handle.
//
// A widget gets its handle the first time one is asked for; the handle names it until the widget
// is destroyed, then it names nothing (IsWindow false). From the shared window library, so the host
// and the band libraries it loads share the table. Threads: the UI thread only.
#pragma once

#include "plat/browser/Window.h"

class QWidget;

namespace plat::browser {

// The widget's handle, made on first use; 0 for nullptr.
PLAT_BROWSERWIN_API WindowHandle HandleOfWidget(QWidget* widget);
// The widget a handle names, or nullptr when it is gone or was never made.
PLAT_BROWSERWIN_API QWidget* WidgetOfHandle(WindowHandle window);

}  // namespace plat::browser
