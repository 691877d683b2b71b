// The view's About, Text Encode/Decode, Check Update and Enable Automatic Update commands, and the
// update check's GUI side: the dialogs that tell of an update, the timer of the automatic check and
// the hand-over of the check's result to the GUI thread (cv/AutoUpdate.h holds every rule).
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

class QWidget;

namespace cv {
class ViewSettings;
}

namespace cvqt {

class THttpViewFrame;
class TAboutBox;
class TEncodeDecodeForm;

// Connects the four actions of the view's menus and enables them, and binds the update check's
// file start to the view's Stop (the latest view binds; a view unbinds itself when it goes). The
// view's constructor calls it; calling it again only binds the file start again.
void AttachViewTools(THttpViewFrame& view);

// AboutAction: the about box of the module, with the view's window style and the edition's icon,
// shown modally; the box is freed afterwards.
void ExecuteAboutAction(THttpViewFrame& view);
// Made and set up as the about action shows it, for the module moduleFile (by default the one holding
// this code); tests look at it without the modal loop.
std::unique_ptr<TAboutBox> MakeAboutBox(THttpViewFrame& view, const std::string& moduleFile = {});
// TextEncodeDecodeAction: a new tool window each time, shown modelessly; the view keeps no reference.
TEncodeDecodeForm* ExecuteTextEncodeDecodeAction(THttpViewFrame& view);

// The "Enable Automatic Update" check mark from the settings (on when never stored), handed to the
// update check, whose automatic check is then started; and the check mark stored back.
void LoadAutoUpdateSetting(THttpViewFrame& view, const cv::ViewSettings& settings);
std::error_code StoreAutoUpdateSetting(THttpViewFrame& view, cv::ViewSettings& settings);

// ---- The update check's GUI side ----
struct UpdatePrompts {
  // Tells of a new version; true when the user wants the release page opened.
  std::function<bool(QWidget* parent, const QString& text, bool stayOnTop)> offerReleasePage;
};
const UpdatePrompts& CurrentUpdatePrompts();
UpdatePrompts SetUpdatePrompts(UpdatePrompts prompts);

// Gives the process's update check its GUI: results on the GUI thread, the automatic check's timer,
// the dialogs over mainWindow (null: the active window), and how the program closes (the main window,
// or every window, then the application).
void InstallAutoUpdateUi(QWidget* mainWindow = nullptr);

}  // namespace cvqt
