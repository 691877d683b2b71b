// What the views ask of the desktop: open a URL in the default browser, open a file with its default
// program, and ask for a file name to save to or an existing file to read. One replaceable set, so
// tests run without launching programs or showing modal dialogs; by default QDesktopServices and
// QFileDialog.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace cvqt {

struct ShellHooks {
  std::function<void(const QUrl& url)> openUrl;
  // False when no program could be started for the file.
  std::function<bool(const QString& fileName)> openFile;
  // The chosen file name, empty when cancelled. defaultName holds the default file name; filter is a
  // QFileDialog filter; defaultSuffix is added by the dialog when the user types none.
  std::function<QString(QWidget* parent, const QString& defaultName, const QString& filter,
                        const QString& defaultSuffix)>
      saveFileName;
  // The chosen existing file, empty when cancelled; the dialog starts at initialName.
  std::function<QString(QWidget* parent, const QString& initialName)> openFileName;
};
// The current hooks; SetShellHooks replaces them and returns the previous ones.
const ShellHooks& Shell();
ShellHooks SetShellHooks(ShellHooks hooks);
ShellHooks DefaultShellHooks();

}  // namespace cvqt
