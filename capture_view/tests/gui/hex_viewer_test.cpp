/*
 * GUI tests for the hex viewer form and its editor frame. Each test swaps the frame's modal
 * prompts for lambdas in `f.dialogs`, then drives behaviour through the frame's actions. Message
 * boxes are captured by `test::PromptRecorder` in lists of infos, errors and questions. Its
 * `answer` field supplies the reply to questions. Dialogs and the form are also rendered with
 * `test::Snapshot` under fixed names.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <memory>

#include "Snapshot.h"
#include "cvqt/dialogs/HexDialogs.h"
#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/widgets/HexView.h"

namespace cvqt {
namespace {

std::string SampleBody() {
  std::string s = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 64\r\n\r\n";
  // The cast keeps the low eight bits, so bytes run past 127. For example, i=37 gives 259, which
  // is stored as 3.
  for (int i = 0; i < 200; ++i) s.push_back(static_cast<char>(i * 7));
  return s;
}

TEST(HexViewerForm, MenusHoldTheFramesActionsWithTheirStates) {
  THexViewerForm form;
  THexEditorFrame& f = *form.HexEditorFrame1;
  EXPECT_EQ(form.windowTitle(), "Hex Viewer");
  const auto edit = form.editMenu->actions();
  for (QAction* a : {f.acEditUndo, f.acEditCut, f.acEditFind, f.acEditFindNext, f.acEditReplace, f.acEditGoto})
    EXPECT_TRUE(edit.contains(a)) << a->text().toStdString();
  // The edit menu and the hex popup hold the same number of actions.
  EXPECT_EQ(edit.size(), f.HexPopupMenu->actions().size());
  // The view menu and the offset popup hold the same actions in the same order.
  EXPECT_EQ(form.viewMenu->actions(), f.OffSetPopupMenu->actions());
  EXPECT_EQ(f.acEditGoto->shortcut(), QKeySequence("Alt+G"));
  EXPECT_EQ(f.acEditRedo->shortcut(), QKeySequence("Ctrl+Shift+Z"));

  f.LoadBytes(SampleBody());
  // The signal is emitted by hand so that action texts and check states are read after the menu's
  // pre-show update.
  emit form.viewMenu->aboutToShow();
  EXPECT_EQ(f.acViewBytesPerRow->text(), "Bytes Per Row: 16");
  EXPECT_TRUE(f.acViewOffsetHex->isChecked());
  EXPECT_TRUE(f.acEditFind->isEnabled());
  // Find Next stays disabled until a search has run.
  EXPECT_FALSE(f.acEditFindNext->isEnabled());

  // Accepts the number prompt as if the user had entered 8, and checks its caption.
  f.dialogs.number = [](const QString& caption, int& v) {
    EXPECT_EQ(caption, "Change Bytes per row");
    v = 8;
    return true;
  };
  f.acViewBytesPerRow->trigger();
  f.acViewOffsetDec->trigger();
  EXPECT_EQ(f.acViewBytesPerRow->text(), "Bytes Per Row: 8");
  EXPECT_TRUE(f.acViewOffsetDec->isChecked());
  EXPECT_EQ(f.Document().OffsetFormatText(), "a:|");
}

TEST(HexViewerForm, FindReplaceAndGotoThroughTheActions) {
  test::PromptRecorder prompts;
  THexEditorFrame f;
  f.LoadBytes("xABxABx");
  // The find dialog as the user leaves it: "41 42" with "Find text" undetermined is hex data.
  TdlgFind dlg;
  dlg.edFind->setText("41 42");
  f.dialogs.find = [&](cv::HexFindData& d) {
    ReadFindDialog(dlg, d);
    return true;
  };
  f.acEditFind->trigger();
  // In "xABxABx" the bytes A B first occur at index 1, and again at index 4.
  EXPECT_EQ(f.Document().SelStart(), 1u);
  EXPECT_EQ(f.Document().SelCount(), 2u);
  f.acEditFindNext->trigger();
  EXPECT_EQ(f.Document().SelStart(), 4u);
  f.acEditFindNext->trigger();
  // A third search from index 4 finds nothing; this is reported once as info, not as an error.
  EXPECT_EQ(prompts.infos, QStringList{"No match found."});

  cv::HexReplaceData answer;
  answer.findText = "x";
  answer.findIsText = true;
  // No replacement text is set, so every "x" is removed: three removals turn seven bytes into
  // "ABAB".
  answer.replaceAll = true;
  f.dialogs.replace = [&](cv::HexReplaceData& d) {
    d = answer;
    return true;
  };
  f.acEditReplace->trigger();
  EXPECT_EQ(f.Document().Data(), "ABAB");
  EXPECT_EQ(prompts.infos.last(), "3 replacemets.");
  // With no "x" left, a failed replace goes to the error list, unlike a failed Find Next.
  f.acEditReplace->trigger();  // nothing left to replace: the error display
  EXPECT_EQ(prompts.errors, QStringList{"No match found."});

  // The preset is empty because no earlier goto text exists.
  f.dialogs.gotoAnswer = [](const QString& preset) -> std::optional<QString> {
    EXPECT_TRUE(preset.isEmpty());
    return QString("!1");
  };
  f.acEditGoto->trigger();
  EXPECT_EQ(f.Document().Caret(), 3u);
  // A single undo reverts all three replace-all removals.
  f.acEditUndo->trigger();
  EXPECT_EQ(f.Document().Data(), "xABxABx");
}

TEST(HexViewerForm, ConfirmSaveAsksAndSavesOnYes) {
  test::PromptRecorder prompts;
  QTemporaryDir dir;
  const QString path = dir.filePath("body.bin");
  THexEditorFrame f;
  f.dialogs.saveFileName = [&] { return path; };
  f.LoadBytes("abc");
  // An unmodified document returns true without asking.
  EXPECT_TRUE(f.ConfirmSave());  // nothing changed: no question
  EXPECT_TRUE(prompts.questions.isEmpty());

  f.Document().Paste("x");
  prompts.answer = QMessageBox::Cancel;
  // Only Cancel makes ConfirmSave return false.
  EXPECT_FALSE(f.ConfirmSave());
  // Bytes loaded without a file are named "Untitled".
  EXPECT_EQ(prompts.questions.last(), "Save changes to Untitled?");
  prompts.answer = QMessageBox::No;
  EXPECT_TRUE(f.ConfirmSave());
  // No continues without writing anything.
  EXPECT_FALSE(QFile::exists(path));
  prompts.answer = QMessageBox::Yes;
  EXPECT_TRUE(f.ConfirmSave());
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "xabc");
  // The saved file must not be readable by group or others.
  EXPECT_EQ(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_FALSE(f.Document().Modified());

  EXPECT_FALSE(QFile::exists(path + ".bak")) << "a new file has nothing to keep";

  f.Document().Paste("y");
  // The paste lands after the earlier "x", so index 1 is marked changed.
  EXPECT_TRUE(f.Document().Changed(1));  // typed after the x
  EXPECT_TRUE(f.ConfirmSave());
  // Once saved, the question names the file path instead of "Untitled".
  EXPECT_EQ(prompts.questions.last(), QString("Save changes to %1?").arg(path));
  EXPECT_FALSE(f.Document().Changed(1)) << "saved bytes are no longer marked";
  // Saving over the file keeps the file as it was beside it.
  QFile backup(path + ".bak");
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  EXPECT_EQ(backup.readAll(), "xabc");
  saved.close();
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "xyabc");

  // A path in a folder that does not exist makes Save return false after exactly one error prompt.
  f.dialogs.saveFileName = [&] { return dir.filePath("no/such/folder/x.bin"); };
  EXPECT_FALSE(f.Save(true));
  EXPECT_EQ(prompts.errors.size(), 1);
}

TEST(HexViewerForm, OpenTakesTheReadOnlyBox) {
  QTemporaryDir dir;
  const QString path = dir.filePath("body.bin");
  {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("abc");
  }
  THexEditorFrame f;
  // The second field of OpenAnswer carries the dialog's read-only box.
  f.dialogs.openFile = [&] { return THexEditorFrame::Dialogs::OpenAnswer{path, false}; };
  f.acFileOpen->trigger();
  EXPECT_EQ(f.Document().Data(), "abc");
  EXPECT_FALSE(f.Document().ReadOnly());
  EXPECT_FALSE(f.acViewReadOnlyView->isChecked());
  f.dialogs.openFile = [&] { return THexEditorFrame::Dialogs::OpenAnswer{path, true}; };
  f.acFileOpen->trigger();
  EXPECT_TRUE(f.Document().ReadOnly());
  EXPECT_TRUE(f.acViewReadOnlyView->isChecked());
  // A read-only document refuses Paste, returning false.
  EXPECT_FALSE(f.Document().Paste("x"));

  // The caller owns the returned dialog, so unique_ptr deletes it.
  std::unique_ptr<QFileDialog> dialog(THexEditorFrame::NewOpenDialog(nullptr));
  // The box is found by its object name, so renaming that object breaks this lookup.
  auto* box = dialog->findChild<QCheckBox*>("ReadOnlyCheckBox");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Open as read-only");
  dialog->resize(640, 420);
  test::Snapshot(*dialog, "hex_open_dialog");
}

TEST(HexViewerForm, Snapshots) {
  THexViewerForm form;
  form.resize(760, 420);
  form.HexEditorFrame1->LoadBytes(SampleBody());
  form.HexEditorFrame1->Document().Select(52, 3);
  form.HexEditorFrame1->Document().Paste("OMB");  // changed bytes are marked
  form.HexEditorFrame1->Document().Select(17, 12);
  test::Snapshot(form, "hex_viewer");
  // A point near the left edge falls in the offset column and gets the offset popup; x=200 lands
  // in the hex area.
  EXPECT_EQ(form.HexEditorFrame1->MenuAt(QPoint(5, 40)), form.HexEditorFrame1->OffSetPopupMenu);
  EXPECT_EQ(form.HexEditorFrame1->MenuAt(QPoint(200, 40)), form.HexEditorFrame1->HexPopupMenu);

  TdlgFind find;
  PresetFindDialog(find, {"41 42", false, true, {}});
  // Preset values that mark the find string as hex leave the text box unchecked.
  EXPECT_EQ(find.cbFindText->checkState(), Qt::Unchecked);
  EXPECT_TRUE(find.btnFind->isEnabled());
  test::Snapshot(find, "hex_find_dialog");
  TdlgReplace replace;
  // Replace All stays disabled until the find field has text.
  EXPECT_FALSE(replace.btnReplaceAll->isEnabled());
  replace.edFind->setText("a");
  EXPECT_TRUE(replace.btnReplaceAll->isEnabled());
  // The replace-text box starts partially checked, the undetermined state.
  EXPECT_EQ(replace.cbReplaceText->checkState(), Qt::PartiallyChecked);
  test::Snapshot(replace, "hex_replace_dialog");
  TdlgInputNumber number;
  number.setWindowTitle("Change Bytes per row");
  number.spin->setRange(1, 255);
  number.spin->setValue(16);
  test::Snapshot(number, "hex_input_number_dialog");
}

}  // namespace
}  // namespace cvqt
