// The hex editor frame (a hex view with the viewer's actions and context menus) and the "Hex Viewer"
// window around one.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <optional>

#include "cv/HexDocument.h"

class QAction;
class QFileDialog;
class QMenu;

namespace cvqt {

class HexView;

class THexEditorFrame : public QWidget {
  Q_OBJECT
 public:
  explicit THexEditorFrame(QWidget* parent = nullptr);

  // The questions the frame asks; tests replace them. The defaults are the dialogs.
  struct Dialogs {
    std::function<bool(cv::HexFindData&)> find;
    std::function<bool(cv::HexReplaceData&)> replace;
    // The go-to answer, nullopt on Cancel.
    std::function<std::optional<QString>(const QString& preset)> gotoAnswer;
    std::function<bool(const QString& caption, int& value)> number;
    // The file to open (empty on Cancel) and whether the dialog's read-only box was ticked.
    struct OpenAnswer {
      QString path;
      bool readOnly = false;
    };
    std::function<OpenAnswer()> openFile;
    std::function<QString()> saveFileName;  // empty on Cancel
  };
  Dialogs dialogs;
  // The open dialog with its "Open as read-only" box (object name "ReadOnlyCheckBox").
  static QFileDialog* NewOpenDialog(QWidget* parent);

  cv::HexDocument& Document() { return doc_; }
  HexView* Editor() const { return HexEditor; }
  // Shows bytes (the caller's copy); name is what Save asks about and where it saves (none: Save As).
  void LoadBytes(std::string bytes, const QString& fileName = {});
  // Reads a file; an error raises the system's error and keeps the shown data.
  void LoadFile(const QString& path);
  // Save As with askName or without a file of its own, else to its file; errors are shown, false.
  bool Save(bool askName);
  // With changes: "Save changes to %s?"; Yes saves, No goes on; false for Cancel or a failed save.
  bool ConfirmSave();
  void UpdateActions();
  // The context menu of the view's part at pos (viewport coordinates): offsets or bytes.
  QMenu* MenuAt(QPoint pos) const;

  QAction *acFileOpen, *acFileSaveAs;
  QAction *acEditUndo, *acEditRedo, *acEditCut, *acEditCopy, *acEditPaste;
  QAction *acEditInsertNibble, *acEditDeleteNibble, *acEditSelectAll;
  QAction *acEditFind, *acEditFindNext, *acEditReplace, *acEditGoto;
  QAction *acViewOffsetHex, *acViewOffsetDec, *acViewOffsetOct;
  QAction *acViewBytesPerRow, *acViewBytesPerColumn, *acViewReadOnlyView;
  QMenu* HexPopupMenu;
  QMenu* OffSetPopupMenu;

 private:
  QAction* NewAction(const char* caption, const QKeySequence& shortcut, void (THexEditorFrame::*slot)());
  void Changed();
  void FileOpen();
  void FileSaveAs();
  void EditUndo();
  void EditRedo();
  void EditCut();
  void EditCopy();
  void EditPaste();
  void EditInsertNibble();
  void EditDeleteNibble();
  void EditSelectAll();
  void EditFind();
  void EditFindNext();
  void EditReplace();
  void EditGoto();
  void ViewOffsetHex();
  void ViewOffsetDec();
  void ViewOffsetOct();
  void ViewBytesPerRow();
  void ViewBytesPerColumn();
  void ViewReadOnly();
  void SetOffsetBase(std::string_view format, int rulerBase);

  cv::HexDocument doc_;
  HexView* HexEditor;
  cv::HexFindData findData_;
  cv::HexReplaceData replaceData_;
  QString gotoText_;
};

class THexViewerForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit THexViewerForm(QWidget* parent = nullptr);
  THexEditorFrame* HexEditorFrame1;
  QMenu *fileMenu, *editMenu, *viewMenu;
  QAction* acClose;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

}  // namespace cvqt
