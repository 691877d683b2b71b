// The JSON viewer: a frame with the JSON text and its tree, and the "JSON Viewer" window.
#pragma once

#include <QAbstractItemModel>
#include <QWidget>

#include "cv/JsonTree.h"

class QAction;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTreeView;

namespace cvqt {

// The tree's nodes as an item model over the flat node list: no item objects, so a tree nested
// 100,000 levels deep is built and torn down without recursion.
class JsonTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using QAbstractItemModel::QAbstractItemModel;
  void SetTree(cv::JsonTree tree);
  const cv::JsonTree& Tree() const { return tree_; }
  QModelIndex IndexOf(int node) const;
  static int NodeOf(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  cv::JsonTree tree_;
};

class TJSONViewerFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TJSONViewerFrame(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const;
  // Rebuilds the tree from the text and expands its first two levels.
  void BuildTree();
  // Selects the next node containing subText (see cv::FindJsonNode); false when none matches.
  bool FindNode(const QString& subText);
  QString SelectedNodeText() const;

  QTabWidget* JSONPageControl;
  QWidget *TreeTab, *TextTab;
  QTreeView* JSONTreeView;
  JsonTreeModel* TreeModel;
  QWidget* BottomPanel;
  QLineEdit* FindEdit;
  QPlainTextEdit* JSONMemo;
  QMenu *MemoPopupMenu, *TreePopupMenu;
  QAction *FullExpandAction, *FullCollapseAction, *CopyAction, *FindAction, *FindGoAction;
  QAction *CutAction, *MemoCopyAction, *PasteAction, *UndoAction, *SelectAllAction, *FormatAction, *ClearAction;
  QAction* InsertTestDataAction;

 private:
  void PageChanged(int index);
  void Format();
  void ToggleFind();
};

class TJsonViewerForm : public QWidget {
  Q_OBJECT
 public:
  explicit TJsonViewerForm(QWidget* parent = nullptr);
  TJSONViewerFrame* Frame;
};

// A new "JSON Viewer" window each call (it frees itself when closed), with text in its memo; openTree
// shows the Tree tab. Opened from a view, it takes the form style of the view's window (normal or
// stay-on-top).
TJsonViewerForm* ShowJsonViewer(const QString& text, bool openTree, const QWidget* view = nullptr);

}  // namespace cvqt
