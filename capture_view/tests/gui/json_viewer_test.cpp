/*
 * Checks the JSON viewer form and its frame. A tree built from the sample text opens two levels,
 * finds nodes case-insensitively with wrap-round, copies the selection, and the form frees itself
 * when closed. Formatting compacts valid text and leaves unparseable text alone, and such text
 * gives no tree. Arrays nested 100000 deep are built and cleared.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTreeView>

#include "Snapshot.h"
#include "cvqt/forms/JsonViewer.h"

namespace cvqt {
namespace {

// The shared sample lines joined with LF; the frame's test-data action inserts the same text.
QString Sample() {
  QStringList lines;
  for (const auto& l : cv::JsonSampleLines()) lines << QString::fromStdString(l);
  return lines.join('\n');
}

TEST(JsonViewer, TreeFromTheTextWithTwoLevelsOpen) {
  QPointer<TJsonViewerForm> form = ShowJsonViewer(Sample(), /*openTree=*/true);
  TJSONViewerFrame& f = *form->Frame;
  EXPECT_EQ(form->windowTitle(), "JSON Viewer");
  EXPECT_EQ(f.JSONPageControl->currentWidget(), f.TreeTab);
  const auto& model = *f.TreeModel;
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex image = model.index(0, 0);
  EXPECT_EQ(image.data().toString(), "Image");
  EXPECT_EQ(model.index(2, 0, image).data().toString(), "Title : \"View from 15th Floor\"");
  const QModelIndex thumb = model.index(3, 0, image);
  EXPECT_TRUE(f.JSONTreeView->isExpanded(image));
  EXPECT_TRUE(f.JSONTreeView->isExpanded(thumb));  // level 1 is open too
  // Each find starts after the selected node: 600, then 125, then it wraps back to 600.
  EXPECT_TRUE(f.FindNode("height"));
  EXPECT_EQ(f.SelectedNodeText(), "Height : 600");
  EXPECT_TRUE(f.FindNode("height"));
  EXPECT_EQ(f.SelectedNodeText(), "Height : 125");
  EXPECT_TRUE(f.FindNode("HEIGHT"));  // wraps round
  EXPECT_EQ(f.SelectedNodeText(), "Height : 600");
  // A failed find keeps the selection.
  EXPECT_FALSE(f.FindNode("nothing"));
  EXPECT_EQ(f.SelectedNodeText(), "Height : 600");
  f.CopyAction->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Height : 600");
  f.FindAction->trigger();
  f.FindEdit->setText("IDs");
  test::Snapshot(*form, "json_viewer_tree");
  form->close();
  // Runs the pending deferred delete so the QPointer can be seen cleared.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());  // frees itself when closed
}

TEST(JsonViewer, FormatKeepsTextThatDoesNotParseAndBadTextGivesNoTree) {
  TJsonViewerForm form;
  TJSONViewerFrame& f = *form.Frame;
  f.SetText("{ \"a\" : [1, 2] }");
  f.FormatAction->trigger();
  // Format writes the JSON compactly, without blanks.
  EXPECT_EQ(f.Text(), "{\"a\":[1,2]}");
  f.SetText("{ not json");
  f.FormatAction->trigger();
  EXPECT_EQ(f.Text(), "{ not json");
  f.JSONPageControl->setCurrentWidget(f.TreeTab);
  // Unparseable text yields an empty tree.
  EXPECT_EQ(f.TreeModel->rowCount(), 0);
  f.JSONPageControl->setCurrentWidget(f.TextTab);
  f.InsertTestDataAction->trigger();
  EXPECT_EQ(f.Text(), Sample());
  test::Snapshot(form, "json_viewer_text");
}

TEST(JsonViewer, DeepNestingBuildsAndTearsDown) {
  TJsonViewerForm form;
  const int depth = 100000;
  form.Frame->SetText(QString(depth, '[') + QString(depth, ']'));
  form.Frame->BuildTree();
  // Nested arrays depth deep give depth-1 nodes; the test also needs both building and clearing a
  // tree this deep to complete.
  EXPECT_EQ(form.Frame->TreeModel->Tree().nodes.size(), static_cast<std::size_t>(depth - 1));
  form.Frame->TreeModel->SetTree({});
}

}  // namespace
}  // namespace cvqt
