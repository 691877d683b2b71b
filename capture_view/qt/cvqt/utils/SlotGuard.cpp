/*
 * Keeps the process-wide prompt sink and exception handler in function-local statics, with setters
 * that return the replaced value so it can be restored. Guarded runs a slot body: a vx::Exception
 * goes to the handler when one is set, or else to the error prompt. Any other exception, including
 * one thrown by the handler or the prompt, is caught by the outer try and traced under routine.
 */
#include "cvqt/utils/SlotGuard.h"

#include <QApplication>
#include <QWidget>

#include "vx/Exceptions.h"
#include "vx/GenUtil.h"

namespace cvqt {
namespace {

UserPrompts& Current() {
  static UserPrompts prompts = DefaultUserPrompts();
  return prompts;
}

QString Title() { return QApplication::applicationDisplayName(); }

ApplicationExceptionHandler& Handler() {
  static ApplicationExceptionHandler handler;
  return handler;
}

}  // namespace

UserPrompts DefaultUserPrompts() {
  UserPrompts p;
  p.info = [](QWidget* parent, const QString& text) { QMessageBox::information(parent, Title(), text); };
  p.error = [](QWidget* parent, const QString& text) { QMessageBox::critical(parent, Title(), text); };
  p.yesNoCancel = [](QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, Title(), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                 QMessageBox::Yes);
  };
  return p;
}

const UserPrompts& Prompts() { return Current(); }

UserPrompts SetUserPrompts(UserPrompts prompts) {
  UserPrompts old = std::move(Current());
  Current() = std::move(prompts);
  return old;
}

ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler) {
  // After the swap, the parameter holds the previous handler, which is returned.
  std::swap(Handler(), handler);
  return handler;
}

void ShowInfo(QWidget* parent, const QString& text) { Current().info(parent, text); }
void ShowError(QWidget* parent, const QString& text) { Current().error(parent, text); }

void Guarded(QWidget* parent, const char* routine, const std::function<void()>& f) noexcept {
  try {
    // The nested try lets the outer catch also take failures of the handler and the error box
    // themselves, keeping the function noexcept.
    try {
      f();
    } catch (const vx::Exception& e) {
      // An empty handler converts to false, so the default error box shows the message decoded as
      // UTF-8.
      if (const ApplicationExceptionHandler& handler = Handler())
        handler(parent, e);
      else
        ShowError(parent, QString::fromUtf8(e.Message()));
    }
  } catch (...) {
    vx::TraceException(routine);
  }
}

}  // namespace cvqt
