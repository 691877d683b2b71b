#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "Snapshot.h"
#include "cvqt/dialogs/RequestEditors.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/widgets/EditorGrid.h"
#include "vx/Exceptions.h"

namespace cvqt {
namespace {

vx::DateTime FixedNow() { return vx::DateTime{46371 + (2 * 3600 + 10 * 60 + 5) / 86400.0}; }
const std::string kFixedBoundary = "---------------------------MjAyNi8xMi8xNSAwMjoxMDowNQ";

// Presses a button of the next modal dialog once it shows.
void PressWhenShown(const char* button) {
  QTimer::singleShot(0, [button] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    modal->findChild<QPushButton*>(button)->click();
  });
}

void SetCell(QAbstractItemModel* m, int row, int column, const QString& text) {
  ASSERT_TRUE(m->setData(m->index(row, column), text, Qt::EditRole));
}

TEST(QueryEditorDialog, GridRawTabsAndResult) {
  TReqGetQueryEditor d;
  d.SetURL("http://h/p?a=1&b=x%20y");
  EXPECT_EQ(d.windowTitle(), "Query String Editor");
  EXPECT_EQ(d.MainPageControl->tabText(0), "Edtior");
  EXPECT_EQ(d.MainPageControl->tabText(1), "Raw Data");
  QAbstractItemModel* m = d.ParamsGridTableView->model();
  ASSERT_EQ(m->rowCount(), 3);  // two items and the new-item row
  EXPECT_EQ(m->index(1, 1).data().toString(), "x y");
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Name");
  // Typing into the new-item row appends a row.
  SetCell(m, 2, 0, "c");
  SetCell(m, 2, 1, "3");
  EXPECT_EQ(m->rowCount(), 4);
  test::Snapshot(d, "query_string_editor");
  EXPECT_EQ(d.GetResult(), "http://h/p?a=1&b=x+y&c=3");

  // Raw Data shows the joined rows; edits there come back as rows.
  d.MainPageControl->setCurrentIndex(1);
  EXPECT_EQ(d.RawDataMemo->toPlainText(), "a=1&b=x+y&c=3");
  d.RawDataMemo->setPlainText("z=%7e&&w=");
  EXPECT_EQ(d.GetResult(), "http://h/p?z=%7e&&w=");  // the raw text as typed
  d.MainPageControl->setCurrentIndex(0);
  EXPECT_EQ(m->rowCount(), 4);  // the empty item between "&&" is a row without a name
  EXPECT_EQ(m->index(0, 1).data().toString(), "~");
  EXPECT_EQ(d.GetResult(), "http://h/p?z=%7e&w=");

  // The navigator deletes the focused row without asking.
  d.ParamsGridTableView->setCurrentIndex(m->index(0, 0));
  d.Navigator->findChild<QAction*>("DeleteAction")->trigger();
  EXPECT_EQ(d.GetResult(), "http://h/p?w=");
}

TEST(QueryEditorDialog, EditQueryStringOkAndCancel) {
  std::string newURL = "stale";
  PressWhenShown("OKBtn");
  ASSERT_TRUE(EditQueryString("http://h/p", newURL));
  EXPECT_EQ(newURL, "http://h/p?");
  PressWhenShown("CancelBtn");
  EXPECT_FALSE(EditQueryString("http://h/p?a=1", newURL));
  EXPECT_EQ(newURL, "");
}

TEST(PostDataEditorDialog, EmptyBodyHasNoTypeColumn) {
  TReqPostDataEditor d("");
  d.SetPostData("");
  EXPECT_EQ(d.windowTitle(), "Post Data Editor");
  EXPECT_EQ(d.PostDataGridTableView->model()->rowCount(), 1);  // the new-item row only
  EXPECT_TRUE(d.PostDataGridTableView->isColumnHidden(TReqPostDataEditor::ParameterTypeColumn));
  EXPECT_TRUE(d.PostDataGridTableView->isColumnHidden(TReqPostDataEditor::AttributesColumn));
  EXPECT_FALSE(d.MultiPartCBX->isChecked());
  EXPECT_TRUE(d.ReGenBoundaryCBX->isHidden());
  EXPECT_EQ(d.GetResult(), "");
}

TEST(PostDataEditorDialog, MultipartRowsFilesAndTabs) {
  test::PromptRecorder prompts;
  TReqPostDataEditor d("multipart/form-data; boundary=XyZ", nullptr, FixedNow);
  d.SetPostData(
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nQ3\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"q3.csv\"\r\nContent-Type: text/csv\r\n\r\n"
      "a,b\r\n--XyZ--\r\n");
  QAbstractItemModel* m = d.PostDataGridTableView->model();
  EXPECT_TRUE(d.MultiPartCBX->isChecked());
  EXPECT_FALSE(d.PostDataGridTableView->isColumnHidden(TReqPostDataEditor::ParameterTypeColumn));
  EXPECT_FALSE(d.ReGenBoundaryCBX->isHidden());
  EXPECT_TRUE(d.ReGenBoundaryCBX->isChecked());
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->index(1, TReqPostDataEditor::ParameterTypeColumn).data().toString(), "File");
  EXPECT_EQ(m->index(1, TReqPostDataEditor::ValueColumn).data().toString(), "q3.csv");

  // A new row starts as a File row; its Value cell picks a file through the ellipsis button.
  SetCell(m, 2, TReqPostDataEditor::NameColumn, "pic");
  EXPECT_EQ(m->index(2, TReqPostDataEditor::ParameterTypeColumn).data().toString(), "File");
  ShellHooks hooks = Shell();
  QString startedAt;
  hooks.openFileName = [&](QWidget*, const QString& initial) {
    startedAt = initial;
    return QStringLiteral("/tmp/report.pdf");
  };
  ShellHooks old = SetShellHooks(hooks);
  const QModelIndex value = m->index(2, TReqPostDataEditor::ValueColumn);
  d.show();
  d.PostDataGridTableView->setCurrentIndex(value);
  d.PostDataGridTableView->edit(value);
  QWidget* editor = d.PostDataGridTableView->findChild<QWidget*>("RepositoryFileButtonEdit");
  ASSERT_NE(editor, nullptr);
  editor->findChild<QToolButton*>("EllipsisButton")->click();
  SetShellHooks(old);
  d.PostDataGridTableView->CommitEdits();
  EXPECT_EQ(startedAt, "");
  EXPECT_EQ(value.data().toString(), "/tmp/report.pdf");
  // A parameter row's Value cell is a plain text.
  d.PostDataGridTableView->edit(m->index(0, TReqPostDataEditor::ValueColumn));
  EXPECT_NE(d.PostDataGridTableView->findChild<QWidget*>("RepositoryFileTextEdit"), nullptr);
  d.PostDataGridTableView->CancelEdits();
  test::Snapshot(d, "post_data_editor");

  // Raw Data writes the rows with a new boundary and hides the check boxes.
  d.MainPageControl->setCurrentIndex(1);
  EXPECT_TRUE(d.MultiPartCBX->isHidden());
  EXPECT_TRUE(d.ReGenBoundaryCBX->isHidden());
  const std::string raw = d.GetResult();  // CR LF line ends, as sent
  EXPECT_EQ(raw.substr(0, 2 + kFixedBoundary.size()), "--" + kFixedBoundary);
  EXPECT_NE(raw.find("filename=\"/tmp/report.pdf\"\r\nContent-Type: application/pdf\r\n\r\n<file content placeholder>"),
            std::string::npos);
  EXPECT_EQ(d.ContentType(), "multipart/form-data;boundary=" + kFixedBoundary);
  test::Snapshot(d, "post_data_editor_raw");
  // Back on the grid the same rows come from the text.
  d.MainPageControl->setCurrentIndex(0);
  EXPECT_FALSE(d.MultiPartCBX->isHidden());
  EXPECT_EQ(m->rowCount(), 4);
  EXPECT_EQ(m->index(2, TReqPostDataEditor::ValueColumn).data().toString(), "/tmp/report.pdf");
  EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join("; ").toStdString();

  // Clearing the multipart box writes a url-encoded body and hides the Type column.
  d.MultiPartCBX->setChecked(false);
  EXPECT_TRUE(d.PostDataGridTableView->isColumnHidden(TReqPostDataEditor::ParameterTypeColumn));
  EXPECT_TRUE(d.ReGenBoundaryCBX->isHidden());
  EXPECT_EQ(d.GetResult(), "title=Q3&doc=q3.csv&pic=%2ftmp%2freport.pdf");
  EXPECT_EQ(d.ContentType(), "application/x-www-form-urlencoded");
}

TEST(PostDataEditorDialog, BadRawTextStaysOnRawData) {
  test::PromptRecorder prompts;
  TReqPostDataEditor d("multipart/form-data; boundary=B", nullptr, FixedNow);
  d.ReGenBoundaryCBX->setChecked(false);
  d.MainPageControl->setCurrentIndex(1);
  EXPECT_EQ(d.RawDataMemo->toPlainText(), "");  // no rows: an empty body
  d.RawDataMemo->setPlainText("--B\nno disposition\n\nx\n--B--\n");
  d.MainPageControl->setCurrentIndex(0);
  EXPECT_EQ(prompts.errors.size(), 1);
  EXPECT_EQ(d.MainPageControl->currentIndex(), 1);
  EXPECT_EQ(d.GetResult(), "--B\r\nno disposition\r\n\r\nx\r\n--B--\r\n");
}

TEST(PostDataEditorDialog, EditPostDataOkCancelAndErrors) {
  std::string body = "stale", type = "application/x-www-form-urlencoded";
  PressWhenShown("OKBtn");
  ASSERT_TRUE(EditPostData("a=1&b=x%20y", body, type));
  EXPECT_EQ(body, "a=1&b=x+y");
  EXPECT_EQ(type, "application/x-www-form-urlencoded");

  type = "multipart/form-data; boundary=k";
  PressWhenShown("CancelBtn");
  EXPECT_FALSE(EditPostData("", body, type));
  EXPECT_EQ(body, "");
  EXPECT_EQ(type, "multipart/form-data; boundary=k");  // unchanged on Cancel

  type = "multipart/form-data";  // no boundary: the body cannot be read
  EXPECT_THROW((void)EditPostData("--x\r\n", body, type), vx::EvxValidation);
}

}  // namespace
}  // namespace cvqt
