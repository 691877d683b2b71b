/*
 * Keeps the process-wide desktop hooks in one function-local static, seeded from DefaultShellHooks
 * on first use. Shell reads them, and SetShellHooks installs a replacement and returns the old set
 * so a test can restore it. The defaults wrap QDesktopServices and modal QFileDialog instances.
 */
#include "cvqt/utils/ShellHooks.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace cvqt {

namespace {

ShellHooks& Current() {
  static ShellHooks hooks = DefaultShellHooks();
  return hooks;
}

}  // namespace

ShellHooks DefaultShellHooks() {
  ShellHooks h;
  h.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  h.openFile = [](const QString& fileName) { return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)); };
  h.saveFileName = [](QWidget* parent, const QString& defaultName, const QString& filter,
                      const QString& defaultSuffix) {
    QFileDialog dialog(parent, QString(), defaultName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    // An empty string stands for both a cancel and an accepted dialog that returned no file.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
  };
  h.openFileName = [](QWidget* parent, const QString& initialName) {
    QFileDialog dialog(parent, QString(), initialName);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // With an empty initial name, nothing is selected and the dialog keeps its own start.
    if (!initialName.isEmpty()) dialog.selectFile(initialName);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
  };
  return h;
}

const ShellHooks& Shell() { return Current(); }

ShellHooks SetShellHooks(ShellHooks hooks) {
  // Current() is called first, so the static is seeded before its hooks are moved out.
  ShellHooks old = std::move(Current());
  Current() = std::move(hooks);
  return old;
}

}  // namespace cvqt
