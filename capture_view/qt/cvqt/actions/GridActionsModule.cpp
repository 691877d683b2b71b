/*
 * Provides the grid actions shared by the capture view's grids: copying cells and rows to the
 * clipboard, selecting all rows and exporting to four file formats. Each action, when triggered,
 * finds its target grid from the popup menu it sits in and runs its work on that grid. Rows are
 * read through an export source: the request grid's engine when its model is a RequestGridModel,
 * else a walk over any item model. One module exists per thread, reached through a thread-local
 * pointer. Every module made is also kept in a locked list, so either the last
 * GridActionsModuleUse or the application's post routine can end it, and neither deletes it twice.
 */
#include "cvqt/actions/GridActionsModule.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/utils/SlotGuard.h"
#include "vx/Exceptions.h"
#include "vx/Trace.h"

namespace cvqt {

namespace {

// ---- Modules ----

thread_local TGridActionsModule* tModule = nullptr;

// Every module made, for the program end.
struct ModuleList {
  // Guards modules, since modules of different threads add and remove themselves.
  std::mutex lock;
  std::vector<TGridActionsModule*> modules;
};
ModuleList& Modules() {
  static ModuleList* list = new ModuleList;  // outlives every static destructor that may end a module
  return *list;
}

void TraceFailure(const char* prefix, const std::exception& e) {
  // A vx exception is traced with its own class name, any other with "std::exception".
  const auto* ve = dynamic_cast<const vx::Exception*>(&e);
  vx::Trace(std::string(prefix) + (ve ? ve->ClassName() : "std::exception") + ":" + e.what());
}

constexpr char kDestroyFailed[] = "DestoryGridActionModule; Error:";                 // verbatim
constexpr char kDestroyAllFailed[] = "FreeAndNil(DestoryGridActionsModules);";         // verbatim

// ---- Export sources over Qt views ----

// The header of a tree or table view, null for other views.
QHeaderView* HeaderOf(QAbstractItemView& view) {
  // Tree views and table views keep their header in different places; other views have none.
  if (auto* tree = qobject_cast<QTreeView*>(&view)) return tree->header();
  if (auto* table = qobject_cast<QTableView*>(&view)) return table->horizontalHeader();
  return nullptr;
}

// Logical columns shown, in the order the header shows them.
std::vector<int> VisibleColumns(QAbstractItemView& view) {
  std::vector<int> out;
  QHeaderView* header = HeaderOf(view);
  // With no model the count is 0, so no column is ever returned.
  const int count = view.model() ? view.model()->columnCount() : 0;
  if (!header) {
    // A view without a header exports only column 0.
    if (count > 0) out.push_back(0);
    return out;
  }
  // Walks visual positions and maps each to its logical column; e.g. visual 0→2, visual 1→0, with
  // logical 1 hidden, gives [2, 0].
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (logical >= 0 && logical < count && !header->isSectionHidden(logical)) out.push_back(logical);
  }
  return out;
}

// Any item view: group rows are rows with children.
class ItemViewExportSource : public cv::IGridExportSource {
 public:
  // Needs a view with a model, since the model is dereferenced here and held by reference.
  ItemViewExportSource(QAbstractItemView& view, bool selectedOnly)
      : view_(view), model_(*view.model()), selectedOnly_(selectedOnly), logical_(VisibleColumns(view)) {
    for (int c : logical_)
      columns_.push_back({model_.headerData(c, Qt::Horizontal).toString().toStdString(), false});
    texts_.resize(logical_.size());
    // Both are sized once to the column count and refilled for each row.
    views_.resize(logical_.size());
  }
  const std::vector<cv::ExportColumn>& Columns() const override { return columns_; }
  bool TextsAreUtf8() const override { return true; }
  void VisitRows(const std::function<void(const cv::ExportRow&)>& visit) override { Walk({}, 0, visit); }

 private:
  void Walk(const QModelIndex& parent, int32_t level, const std::function<void(const cv::ExportRow&)>& visit) {
    const int rows = model_.rowCount(parent);
    for (int r = 0; r < rows; ++r) {
      const QModelIndex first = model_.index(r, 0, parent);
      // A row whose first cell has children is a group row.
      if (model_.hasChildren(first)) {
        // Group rows are emitted with column 0's text at the current depth only when exporting
        // everything.
        if (!selectedOnly_) {
          const std::string text = first.data().toString().toStdString();
          cv::ExportRow row;
          row.isGroup = true;
          row.level = level;
          row.groupText = text;
          visit(row);
        }
        // Children are walked even with selectedOnly, so selected rows inside groups are still
        // found.
        Walk(first, level + 1, visit);
        continue;
      }
      // With selectedOnly the view must have a selection model.
      if (selectedOnly_ && !view_.selectionModel()->isRowSelected(r, parent)) continue;
      for (size_t c = 0; c < logical_.size(); ++c) {
        texts_[c] = model_.index(r, logical_[c], parent).data().toString().toStdString();
        // The views refer into texts_, which the next row rewrites.
        views_[c] = texts_[c];
      }
      cv::ExportRow row;
      // Selected rows are emitted flat at level 0, since their group rows are left out.
      row.level = selectedOnly_ ? 0 : level;
      row.cells = views_;
      visit(row);
    }
  }

  QAbstractItemView& view_;
  QAbstractItemModel& model_;
  bool selectedOnly_;
  std::vector<int> logical_;
  std::vector<cv::ExportColumn> columns_;
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
};

// The records of the request grid's selected rows, in display order.
std::vector<int32_t> SelectedRecordsInDisplayOrder(QAbstractItemView& view, const RequestGridModel& model) {
  std::unordered_set<int32_t> selected;
  // Negative results from RecordAt are skipped.
  for (const QModelIndex& i : view.selectionModel()->selectedRows())
    if (const int32_t r = model.RecordAt(i); r >= 0) selected.insert(r);
  std::vector<int32_t> out;
  std::vector<const cv::GridGroup*> todo{&model.Engine().Root()};
  // Depth-first over the engine's groups, stopping as soon as every selected record has been
  // found.
  while (!todo.empty() && out.size() < selected.size()) {
    const cv::GridGroup* g = todo.back();
    todo.pop_back();
    // Subgroups are pushed in reverse so that the first one is popped first.
    for (auto it = g->groups.rbegin(); it != g->groups.rend(); ++it) todo.push_back(it->get());
    // A group's own records come before those of its subgroups; e.g. root records [5] with
    // subgroups A {1, 2} and B {3}, and {3, 5} selected, gives [5, 3].
    for (const int32_t r : g->records)
      if (selected.count(r)) out.push_back(r);
  }
  return out;
}

struct ExportKind {
  cv::GridExportFormat format;
  const char* extension;
  const char* filter;
};
ExportKind KindOf(cv::GridExportFormat format) {
  switch (format) {
    case cv::GridExportFormat::Spreadsheet:
      return {format, "xlsx", "Excel workbook (*.xlsx);;All files (*)"};
    case cv::GridExportFormat::Xml:
      return {format, "xml", "XML file (*.xml);;All files (*)"};
    case cv::GridExportFormat::Html:
      return {format, "html", "HTML file (*.html *.htm);;All files (*)"};
    case cv::GridExportFormat::Text:
      break;
  }
  // Text and any value not listed above fall back to the text kind.
  return {cv::GridExportFormat::Text, "txt", "Text file (*.txt);;All files (*)"};
}

}  // namespace

TGridActionsModule::TGridActionsModule() {
  setObjectName("GridActionsModule");
  // Each action is owned by the module and tagged with the "GRID" category.
  const auto make = [this](QAction*& action, const char* name, const QString& caption, auto&& work) {
    action = new QAction(caption, this);
    action->setObjectName(name);
    action->setProperty("category", QStringLiteral("GRID"));
    connect(action, &QAction::triggered, this, [this, action, work] {
      // The target grid is looked up at each trigger, not when the action is made, so one action
      // serves whichever grid's menu invoked it.
      QAbstractItemView* grid = GetTargetGrid(action);
      // The work runs through Guarded, tagged with the action's object name.
      Guarded(grid, action->objectName().toLatin1().constData(), [&] { work(grid); });
    });
  };
  make(GrdCopyCellAction, "GrdCopyCellAction", tr("Copy cell"), [this](QAbstractItemView* g) { CopyCell(g); });
  make(GrdCopyRowAction, "GrdCopyRowAction", tr("Copy selected rows"),
       [this](QAbstractItemView* g) { CopyRows(g, false); });
  make(GrdCopyAllRowAction, "GrdCopyAllRowAction", tr("Copy all rows"),
       [this](QAbstractItemView* g) { CopyRows(g, true); });
  make(GrdSelectAllRowAction, "GrdSelectAllRowAction", tr("Select all rows"),
       [this](QAbstractItemView* g) { SelectAllRows(g); });
  make(GrdExportToExcelAction, "GrdExportToExcelAction", tr("Export To Excel..."),
       [this](QAbstractItemView* g) { ExportTo(g, cv::GridExportFormat::Spreadsheet); });
  make(GrdExportToXMLAction, "GrdExportToXMLAction", tr("Export To XML..."),
       [this](QAbstractItemView* g) { ExportTo(g, cv::GridExportFormat::Xml); });
  make(GrdExportToHTMLAction, "GrdExportToHTMLAction", tr("Export To HTML..."),
       [this](QAbstractItemView* g) { ExportTo(g, cv::GridExportFormat::Html); });
  make(GrdExportToTextAction, "GrdExportToTextAction", tr("Export To Text..."),
       [this](QAbstractItemView* g) { ExportTo(g, cv::GridExportFormat::Text); });

  exportMenu_ = std::make_unique<QMenu>(tr("Export Grid"));
  exportMenu_->setObjectName("ExportGridMenu");
  // The export actions go in their own menu, which is then added as a submenu of the record popup
  // menu.
  exportMenu_->addActions({GrdExportToExcelAction, GrdExportToXMLAction, GrdExportToHTMLAction, GrdExportToTextAction});
  stdMenu_ = std::make_unique<QMenu>();
  stdMenu_->setObjectName("GridRecordStdPopupMenu");
  stdMenu_->addActions({GrdCopyCellAction, GrdCopyRowAction, GrdCopyAllRowAction});
  stdMenu_->addSeparator();
  stdMenu_->addMenu(exportMenu_.get());
  stdMenu_->addSeparator();
  stdMenu_->addAction(GrdSelectAllRowAction);
}

TGridActionsModule::~TGridActionsModule() = default;

QAbstractItemView* TGridActionsModule::GetTargetGrid(QObject* sender) const {
  QAbstractItemView* first = nullptr;
  if (auto* action = qobject_cast<QAction*>(sender)) {
    for (QObject* o : action->associatedObjects()) {
      auto* menu = qobject_cast<QMenu*>(o);
      if (!menu) continue;
      // A menu's "PopupComponent" property names the grid it opened on.
      auto* grid = qobject_cast<QAbstractItemView*>(menu->property("PopupComponent").value<QObject*>());
      // A menu naming Grid wins at once; otherwise the first named grid is kept.
      if (grid && grid == Grid) return grid;
      if (grid && !first) first = grid;
    }
  }
  // If no menu names a grid, Grid is used, which may be null.
  return first ? first : Grid.data();
}

QString TGridActionsModule::GetFocusedCellText(QAbstractItemView* grid, bool shorten) {
  if (!grid || !grid->model()) return {};
  const QModelIndex current = grid->currentIndex();
  if (!current.isValid()) return {};
  QString text = current.data(Qt::DisplayRole).toString();
  // Longer texts are cut to 50 characters plus "...", 53 in all.
  if (shorten && text.size() > 50) text = text.left(50) + QStringLiteral("...");
  return text;
}

std::unique_ptr<cv::IGridExportSource> TGridActionsModule::ExportSource(QAbstractItemView& grid, bool selectedOnly) {
  // The request grid is read through its engine, with the visible columns mapped to grid columns
  // in header order.
  if (auto* model = qobject_cast<RequestGridModel*>(grid.model())) {
    std::vector<cv::GridColumn> columns;
    for (int logical : VisibleColumns(grid)) columns.push_back(RequestGridModel::ColumnAt(logical));
    std::optional<std::vector<int32_t>> records;
    // records stays nullopt unless only the selection is wanted.
    if (selectedOnly) records = SelectedRecordsInDisplayOrder(grid, *model);
    return std::make_unique<cv::GridEngineExportSource>(model->Engine(), columns, std::move(records));
  }
  return std::make_unique<ItemViewExportSource>(grid, selectedOnly);
}

void TGridActionsModule::CopyCell(QAbstractItemView* grid) {
  QGuiApplication::clipboard()->setText(GetFocusedCellText(grid, false));
}

void TGridActionsModule::CopyRows(QAbstractItemView* grid, bool allRows) {
  // An empty or missing model leaves the clipboard untouched.
  if (!grid || !grid->model() || grid->model()->rowCount() == 0) return;
  auto source = ExportSource(*grid, !allRows);
  cv::GridExportOptions options;
  options.separator = RowSeparator.toStdString();
  // Copied rows never carry the header line.
  options.header = false;
  std::string text = cv::RenderGridText(*source, options);
  // The final newline is dropped so pasting does not add an empty line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TGridActionsModule::SelectAllRows(QAbstractItemView* grid) {
  if (grid) grid->selectAll();
}

void TGridActionsModule::ExportTo(QAbstractItemView* grid, cv::GridExportFormat format) {
  if (!grid || !grid->model()) return;
  const ExportKind kind = KindOf(format);
  const QString ext = QString::fromLatin1(kind.extension);
  // An empty name means the dialog was cancelled, and nothing is written.
  const QString fileName =
      Shell().saveFileName(grid->window(), QStringLiteral("untitle.") + ext, QString::fromLatin1(kind.filter), ext);
  if (fileName.isEmpty()) return;
  // Exports always take every row, whatever is selected.
  auto source = ExportSource(*grid, false);
  cv::GridExportOptions options;
  options.nativeFormat = true;
  cv::ExportGrid(*source, format, fileName.toStdString(), options);
  // The written file is opened once the export returns.
  Shell().openFile(fileName);
}

TGridActionsModule& GetGridActionsModule() {
  if (!tModule) {
    // The modules still listed go with the application object, before the widgets' toolkit ends.
    static const bool endArranged = [] {
      // Registered once per process, by the first module made on any thread.
      qAddPostRoutine(DestroyGridActionsModules);
      return true;
    }();
    (void)endArranged;
    auto module = std::make_unique<TGridActionsModule>();
    {
      std::lock_guard<std::mutex> hold(Modules().lock);
      // The module is listed before the unique_ptr releases it, so a failed push_back still
      // deletes it.
      Modules().modules.push_back(module.get());
    }
    tModule = module.release();
  }
  return *tModule;
}

// Each use raises the module's user count; the module ends when the count returns to zero.
GridActionsModuleUse::GridActionsModuleUse() : module_(&GetGridActionsModule()) { ++module_->users_; }

GridActionsModuleUse::~GridActionsModuleUse() {
  // The QPointer is null once the post routine has deleted the module, so the count is not touched
  // after it.
  if (module_ && --module_->users_ == 0) DestroyGridActionModule(module_.data());
}

void DestroyGridActionModule(TGridActionsModule* module) {
  if (!module) return;
  try {
    {
      // A module no longer listed was ended already.
      std::lock_guard<std::mutex> hold(Modules().lock);
      // Zero erased means the module was already taken from the list, and so already deleted or
      // being deleted; returning here prevents a second delete.
      if (std::erase(Modules().modules, module) == 0) return;
    }
    // Only the calling thread's pointer is cleared, and only if it holds this module.
    if (tModule == module) tModule = nullptr;
    // The delete runs outside the lock.
    delete module;
  } catch (const std::exception& e) {
    TraceFailure(kDestroyFailed, e);
  }
}

void DestroyGridActionsModules() {
  std::vector<TGridActionsModule*> modules;
  {
    std::lock_guard<std::mutex> hold(Modules().lock);
    // Swapping empties the list under the lock, so later DestroyGridActionModule calls find
    // nothing to delete.
    modules.swap(Modules().modules);
  }
  // Modules are deleted newest first.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    try {
      if (tModule == *it) tModule = nullptr;
      delete *it;
    } catch (const std::exception& e) {
      TraceFailure(kDestroyAllFailed, e);
      // After one failed delete the remaining modules are left undeleted.
      break;
    }
  }
}

}  // namespace cvqt
