/*
 * Shows JSON text in a two-tab widget: a plain-text memo and a tree built from that text.
 * Switching to the Tree tab parses the memo's current text with cv::BuildJsonTree and hands the
 * flat node list to JsonTreeModel, which stores each node's number in its model index's internal
 * id and looks the node up from there. Find, copy, expand and collapse act on that model through
 * QActions whose handlers run inside Guarded, while the Text tab's actions edit the memo directly.
 * TJsonViewerForm puts one frame in a window that deletes itself on close, and ShowJsonViewer
 * loads the text into it and can switch to the Tree tab, which builds the tree.
 */
#include "cvqt/forms/JsonViewer.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <array>

#include "cvqt/utils/FormStyle.h"
#include "cvqt/utils/SlotGuard.h"

namespace cvqt {
namespace {

// The node images: 0 object, 1 value, 2 array.
QIcon NodeIcon(cv::JsonNodeImage image) {
  // The three icons are painted on the first call and kept for the rest of the program; later
  // calls only index into them.
  static const std::array<QIcon, 3> icons = [] {
    auto make = [](const char* text, QColor colour) {
      QPixmap pm(16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(colour);
      p.setPen(colour.darker(140));
      // The 13-pixel square starts 1.5 pixels in, so its antialiased outline stays inside the
      // 16-pixel image.
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
      QFont f = p.font();
      f.setPixelSize(10);
      f.setBold(true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, text);
      return QIcon(pm);
    };
    return std::array<QIcon, 3>{make("{}", QColor(70, 110, 180)), make("=", QColor(90, 150, 90)),
                                make("[]", QColor(180, 120, 50))};
  }();
  // The image value is used directly as the index, so it must be 0, 1 or 2.
  return icons[static_cast<int>(image)];
}

}  // namespace

// The reset brackets the swap so attached views drop every index first; an index kept across the
// swap would carry a node number that now means a node of the new tree.
void JsonTreeModel::SetTree(cv::JsonTree tree) {
  beginResetModel();
  tree_ = std::move(tree);
  endResetModel();
}

// The row comes from the node's stored position among its siblings. Any number outside the node
// list, including the -1 that top-level nodes have as their parent, gives an invalid index, which
// is how parent() reports a top-level node.
QModelIndex JsonTreeModel::IndexOf(int node) const {
  if (node < 0 || node >= static_cast<int>(tree_.nodes.size())) return {};
  return createIndex(tree_.nodes[static_cast<std::size_t>(node)].row, 0, static_cast<quintptr>(node));
}

// -1 means no node; FindNode turns it into "search from the start".
int JsonTreeModel::NodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

// An invalid parent selects the top-level list, otherwise the parent node's children; the row then
// picks a node number. For example, with roots {0, 5}, row 1 under no parent gives an index whose
// internal id is 5.
QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const auto& siblings = parent.isValid() ? tree_.nodes[parent.internalId()].children : tree_.roots;
  if (column != 0 || row < 0 || row >= static_cast<int>(siblings.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(siblings[static_cast<std::size_t>(row)]));
}

QModelIndex JsonTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  // The parent is read from the node list instead of searched for, so this takes the same time at
  // any depth.
  return IndexOf(tree_.nodes[child.internalId()].parent);
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(tree_.roots.size());
  return static_cast<int>(tree_.nodes[parent.internalId()].children.size());
}

// Only text and icon are served; every other role gets an empty value.
QVariant JsonTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto& node = tree_.nodes[index.internalId()];
  if (role == Qt::DisplayRole) return QString::fromStdString(node.text);
  if (role == Qt::DecorationRole) return NodeIcon(node.image);
  return {};
}

TJSONViewerFrame::TJSONViewerFrame(QWidget* parent) : QWidget(parent) {
  // Each action belongs to the frame. Its shortcut fires only while the focus is inside the
  // widgets it is added to, and its handler runs inside Guarded.
  auto action = [this](const QString& caption, const QKeySequence& key, auto&& f) {
    auto* a = new QAction(caption, this);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, [this, f, caption] { Guarded(this, "TJSONViewerFrame", [&] { f(); }); });
    return a;
  };
  JSONPageControl = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(JSONPageControl);

  // Tree tab.
  TreeTab = new QWidget;
  auto* treeLayout = new QVBoxLayout(TreeTab);
  treeLayout->setContentsMargins(2, 2, 2, 2);
  auto* treeBar = new QToolBar(TreeTab);
  treeBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  JSONTreeView = new QTreeView(TreeTab);
  // The model is parented to the view and is deleted with it.
  TreeModel = new JsonTreeModel(JSONTreeView);
  JSONTreeView->setModel(TreeModel);
  JSONTreeView->setHeaderHidden(true);
  JSONTreeView->setUniformRowHeights(true);
  FullExpandAction = action("Full Expand", {}, [this] { JSONTreeView->expandAll(); });
  FullCollapseAction = action("Full Collapse", {}, [this] { JSONTreeView->collapseAll(); });
  CopyAction = action("Copy", {}, [this] {
    // Without a current node nothing is copied and the clipboard keeps what it had.
    if (JSONTreeView->currentIndex().isValid()) QGuiApplication::clipboard()->setText(SelectedNodeText());
  });
  FindAction = action("Find", QKeySequence("Ctrl+F"), [this] { ToggleFind(); });
  // The search starts from the current node, so pressing Go again moves on to the next match.
  FindGoAction = action("Go!", {}, [this] { FindNode(FindEdit->text()); });
  treeBar->addActions({FullExpandAction, FullCollapseAction, CopyAction, FindAction});
  BottomPanel = new QWidget(TreeTab);
  auto* findLayout = new QHBoxLayout(BottomPanel);
  findLayout->setContentsMargins(0, 0, 0, 0);
  auto* findLabel = new QLabel("&Find: ", BottomPanel);
  FindEdit = new QLineEdit(BottomPanel);
  findLabel->setBuddy(FindEdit);
  auto* goButton = new QToolButton(BottomPanel);
  goButton->setDefaultAction(FindGoAction);
  auto* closeButton = new QToolButton(BottomPanel);
  closeButton->setText("X");
  closeButton->setToolTip("Hide find box");
  closeButton->setStyleSheet("color: red; font-weight: bold;");
  findLayout->addWidget(findLabel);
  findLayout->addWidget(FindEdit, 1);
  findLayout->addWidget(goButton);
  findLayout->addWidget(closeButton);
  // The find panel starts hidden; ToggleFind and the Find action show it, and the X button hides
  // it.
  BottomPanel->hide();
  // Enter in the find box runs the same search as the Go button.
  connect(FindEdit, &QLineEdit::returnPressed, FindGoAction, &QAction::trigger);
  connect(closeButton, &QToolButton::clicked, BottomPanel, &QWidget::hide);
  treeLayout->addWidget(treeBar);
  treeLayout->addWidget(JSONTreeView, 1);
  treeLayout->addWidget(BottomPanel);
  TreePopupMenu = new QMenu(this);
  TreePopupMenu->addAction(FindAction);
  TreePopupMenu->addSeparator();
  TreePopupMenu->addActions({FullExpandAction, FullCollapseAction});
  TreePopupMenu->addSeparator();
  TreePopupMenu->addAction(CopyAction);
  JSONTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(JSONTreeView, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { TreePopupMenu->popup(JSONTreeView->viewport()->mapToGlobal(pos)); });

  // Text tab.
  TextTab = new QWidget;
  auto* textLayout = new QVBoxLayout(TextTab);
  textLayout->setContentsMargins(2, 2, 2, 2);
  auto* textBar = new QToolBar(TextTab);
  textBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  JSONMemo = new QPlainTextEdit(TextTab);
  JSONMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  CutAction = action("Cu&t", QKeySequence("Ctrl+X"), [this] { JSONMemo->cut(); });
  MemoCopyAction = action("&Copy", QKeySequence("Ctrl+C"), [this] { JSONMemo->copy(); });
  PasteAction = action("&Paste", QKeySequence("Ctrl+V"), [this] { JSONMemo->paste(); });
  UndoAction = action("&Undo", QKeySequence("Ctrl+Z"), [this] { JSONMemo->undo(); });
  SelectAllAction = action("Select &All", {}, [this] { JSONMemo->selectAll(); });
  FormatAction = action("Format", {}, [this] { Format(); });
  ClearAction = action("Clear", {}, [this] { JSONMemo->clear(); });
  InsertTestDataAction = action("Insert test data", {}, [this] {
    QStringList lines;
    for (const auto& l : cv::JsonSampleLines()) lines << QString::fromStdString(l);
    JSONMemo->setPlainText(lines.join('\n'));
  });
  // The memo's own shortcuts serve while it has the focus; the actions are for menus and buttons.
  for (QAction* a : {CutAction, MemoCopyAction, PasteAction, UndoAction}) a->setShortcutContext(Qt::WidgetShortcut);
  textBar->addActions({PasteAction, MemoCopyAction, ClearAction, FormatAction});
  textLayout->addWidget(textBar);
  textLayout->addWidget(JSONMemo, 1);
  MemoPopupMenu = new QMenu(this);
  MemoPopupMenu->addAction(FormatAction);
  // This separator is added but hidden, so it takes no room in the menu.
  MemoPopupMenu->addSeparator()->setVisible(false);
  MemoPopupMenu->addAction(InsertTestDataAction);
  MemoPopupMenu->addSeparator();
  MemoPopupMenu->addAction(UndoAction);
  MemoPopupMenu->addSeparator();
  MemoPopupMenu->addActions({CutAction, MemoCopyAction, PasteAction});
  MemoPopupMenu->addSeparator();
  MemoPopupMenu->addAction(SelectAllAction);
  JSONMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(JSONMemo, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { MemoPopupMenu->popup(JSONMemo->viewport()->mapToGlobal(pos)); });
  // Adding Find to the frame itself makes Ctrl+F work while the focus is anywhere in the frame,
  // the Text tab included, not only in the tree toolbar.
  addActions({FindAction});

  JSONPageControl->addTab(TreeTab, "Tree");
  JSONPageControl->addTab(TextTab, "Text");
  // The Text tab is current at the start, so no tree is built until the Tree tab is chosen.
  JSONPageControl->setCurrentWidget(TextTab);
  // Connected last, so the tab changes made while the tabs are added do not build a tree from an
  // empty memo.
  connect(JSONPageControl, &QTabWidget::currentChanged, this, &TJSONViewerFrame::PageChanged);
}

void TJSONViewerFrame::SetText(const QString& text) { JSONMemo->setPlainText(text); }
QString TJSONViewerFrame::Text() const { return JSONMemo->toPlainText(); }

void TJSONViewerFrame::PageChanged(int index) {
  // Every switch to the Tree tab rebuilds from the current text, so memo edits show up, and any
  // expansion or selection from before is lost.
  if (JSONPageControl->widget(index) == TreeTab) Guarded(this, "TJSONViewerFrame.PageChanged", [&] { BuildTree(); });
}

void TJSONViewerFrame::BuildTree() {
  TreeModel->SetTree(cv::BuildJsonTree(Text().toStdString()));
  // Expanding each root and each of its children leaves the first three levels of nodes visible.
  // For {"a":{"b":1}}, the root and "a" are expanded, so "b" shows.
  for (int r : TreeModel->Tree().roots) {
    const QModelIndex top = TreeModel->IndexOf(r);
    JSONTreeView->expand(top);
    for (int c : TreeModel->Tree().nodes[static_cast<std::size_t>(r)].children)
      JSONTreeView->expand(TreeModel->IndexOf(c));
  }
}

bool TJSONViewerFrame::FindNode(const QString& subText) {
  const int current = JsonTreeModel::NodeOf(JSONTreeView->currentIndex());
  // The tree searched is the one built at the last switch to the Tree tab; text edited since then
  // is not searched.
  const auto found = cv::FindJsonNode(TreeModel->Tree(), current < 0 ? std::nullopt : std::optional<int>(current),
                                      subText.toStdString());
  if (!found) return false;
  // Open the path down to the node, top first.
  std::vector<int> path;
  // The loop walks up from the found node's parent until it reaches -1, so path holds the
  // ancestors nearest first, and the next loop reverses that order.
  for (int p = TreeModel->Tree().nodes[static_cast<std::size_t>(*found)].parent; p >= 0;
       p = TreeModel->Tree().nodes[static_cast<std::size_t>(p)].parent)
    path.push_back(p);
  for (auto it = path.rbegin(); it != path.rend(); ++it) JSONTreeView->expand(TreeModel->IndexOf(*it));
  const QModelIndex index = TreeModel->IndexOf(*found);
  JSONTreeView->setCurrentIndex(index);
  JSONTreeView->scrollTo(index);
  return true;
}

QString TJSONViewerFrame::SelectedNodeText() const {
  // Empty when no node is current.
  return JSONTreeView->currentIndex().data(Qt::DisplayRole).toString();
}

void TJSONViewerFrame::Format() {
  // Text that does not parse is left as it is.
  if (const auto formatted = cv::FormatJson(Text().toStdString()))
    JSONMemo->setPlainText(QString::fromStdString(*formatted));
}

void TJSONViewerFrame::ToggleFind() {
  // Flips the panel's visibility. When it is shown, the focus moves to the edit box so typing goes
  // straight into the search text.
  BottomPanel->setVisible(BottomPanel->isHidden());
  if (!BottomPanel->isHidden()) FindEdit->setFocus();
}

// A window of its own without a parent; it deletes itself when closed, and Escape closes it
// whenever it is the active window.
TJsonViewerForm::TJsonViewerForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("JSON Viewer");
  setAttribute(Qt::WA_DeleteOnClose);
  resize(624, 343);
  Frame = new TJSONViewerFrame(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Frame);
  auto* close = new QAction(this);
  close->setShortcut(QKeySequence(Qt::Key_Escape));
  close->setShortcutContext(Qt::WindowShortcut);
  connect(close, &QAction::triggered, this, &QWidget::close);
  addAction(close);
}

TJsonViewerForm* ShowJsonViewer(const QString& text, bool openTree, const QWidget* view) {
  // The form has no parent and frees itself when closed, so the pointer returned is valid only
  // while the window is open.
  auto* form = new TJsonViewerForm;
  CopyParentFormStyle(view, *form);
  form->show();
  // The text is set before the tab switch, because switching to the Tree tab builds the tree from
  // the memo right away.
  form->Frame->SetText(text);
  if (openTree) form->Frame->JSONPageControl->setCurrentWidget(form->Frame->TreeTab);
  return form;
}

}  // namespace cvqt
