// Exceptions never cross a Qt frame: every slot that can fail runs inside Guarded(). The system's own
// errors (vx::Exception) go to the view's error display, anything else to a debug trace.
//
// Messages and questions go through one replaceable sink, so tests can answer them without a modal
// dialog; by default they are message boxes over the given parent.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace cvqt {

struct UserPrompts {
  std::function<void(QWidget* parent, const QString& text)> info;
  std::function<void(QWidget* parent, const QString& text)> error;
  // Yes, No or Cancel.
  std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text)> yesNoCancel;
};
// The current prompts; SetUserPrompts replaces them and returns the previous ones.
const UserPrompts& Prompts();
UserPrompts SetUserPrompts(UserPrompts prompts);
UserPrompts DefaultUserPrompts();

void ShowInfo(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);

// Runs f; a vx::Exception goes to the application's exception handler (by default
// ShowError(parent, message)), anything else to a trace naming routine.
void Guarded(QWidget* parent, const char* routine, const std::function<void()>& f) noexcept;

// What the system's errors that reach a slot do, process-wide; an empty handler is the default
// (the error box). The add-on replaces it: inside its host's windows nothing of ours pops up.
using ApplicationExceptionHandler = std::function<void(QWidget* parent, const std::exception& e)>;
// Sets the handler and returns the one it replaces.
ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler);

}  // namespace cvqt
