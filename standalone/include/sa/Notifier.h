// How the capture controller tells the user something: the GUI shows a message box, a program
// without a window writes to its standard error. The controller also asks through it for the
// program to end (after "please don't start me twice").
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace sa {

enum class MessageIcon { Information, Error };

class IUserNotifier {
 public:
  virtual ~IUserNotifier() = default;
  // Shows the text with the caption; a GUI box has no owner window. May be called on any thread.
  virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
  // Asks the application to end when it next returns to its event loop; never ends it at once.
  virtual void RequestQuit() = 0;
};

// Writes "caption: text" as one line to standard error and never blocks: when the pipe behind
// standard error is full the line is dropped. RequestQuit calls onQuit (when set).
std::unique_ptr<IUserNotifier> NewStderrNotifier(std::function<void()> onQuit = {});

}  // namespace sa
