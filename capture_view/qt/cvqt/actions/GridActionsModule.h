// The copy, select and export actions shared by every grid of the capture view: the request grid and
// the detail view's grids. Menus of those grids list these actions; the record popup menu tells the
// module, when it opens, which grid it acts on and which separator that grid's copied rows use.
//
// One module per thread (Qt widgets live on the GUI thread, so in practice one), shared by the views
// of the thread: each view holds a GridActionsModuleUse, and the module ends with the last view that
// uses it (DestroyGridActionModule), so closing one view never takes the copy and export actions from
// the views that stay. The next GetGridActionsModule on the thread then makes a new one. The modules
// still listed when the application object goes are ended then (DestroyGridActionsModules).
//
// Copied rows are rendered in memory (no temporary file ever holds captured traffic) through the
// view's grid exports, which also write the four export formats.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "cv/GridExport.h"

class QAbstractItemView;
class QAction;
class QMenu;

namespace cvqt {

class TGridActionsModule : public QObject {
  Q_OBJECT

 public:
  TGridActionsModule();
  ~TGridActionsModule() override;

  // The grid the actions act on when the action itself does not tell.
  QPointer<QAbstractItemView> Grid;
  // Placed between the cells of a row when rows are copied; empty aligns them with spaces.
  QString RowSeparator;

  // Actions of "GRID" (object names as the component names).
  QAction* GrdCopyCellAction = nullptr;
  QAction* GrdCopyRowAction = nullptr;
  QAction* GrdCopyAllRowAction = nullptr;
  QAction* GrdSelectAllRowAction = nullptr;
  QAction* GrdExportToExcelAction = nullptr;
  QAction* GrdExportToXMLAction = nullptr;
  QAction* GrdExportToHTMLAction = nullptr;
  QAction* GrdExportToTextAction = nullptr;
  // "Copy cell", "Copy selected rows", "Copy all rows", separator, "Export Grid" (the four exports),
  // separator, "Select all rows".
  QMenu* GridRecordStdPopupMenu() const noexcept { return stdMenu_.get(); }
  QMenu* ExportGridMenu() const noexcept { return exportMenu_.get(); }

  // The grid of the popup menu that invoked the action (a menu's "PopupComponent" property names the
  // grid it opened on), else Grid. The actions sit in the menus of every view of the thread: of the
  // grids their menus name, Grid (set by the menu prepared last, the one open) wins.
  QAbstractItemView* GetTargetGrid(QObject* sender) const;
  // The display text of the focused cell; empty when no row or column is focused. With shorten, cut
  // to 50 characters followed by "..." when longer.
  static QString GetFocusedCellText(QAbstractItemView* grid, bool shorten);

  // The grid as an export source: the request grid through its engine, any other through its item
  // model (visible columns in header order, rows in display order with every group expanded). With
  // selectedOnly, only the selected rows, without group rows.
  static std::unique_ptr<cv::IGridExportSource> ExportSource(QAbstractItemView& grid, bool selectedOnly);

  // The actions' work (the actions call these with their target grid).
  void CopyCell(QAbstractItemView* grid);
  void CopyRows(QAbstractItemView* grid, bool allRows);
  void SelectAllRows(QAbstractItemView* grid);
  // Asks for a file (default "untitle.<ext>"), exports the grid to it and opens it.
  void ExportTo(QAbstractItemView* grid, cv::GridExportFormat format);

 private:
  friend class GridActionsModuleUse;
  std::unique_ptr<QMenu> stdMenu_;
  std::unique_ptr<QMenu> exportMenu_;
  int users_ = 0;  // the views holding a GridActionsModuleUse of it
};

// A view's share of its thread's module: the first share on a thread makes the module (or takes the
// one GetGridActionsModule made), the last one to go ends it. GUI thread only.
class GridActionsModuleUse {
 public:
  GridActionsModuleUse();
  ~GridActionsModuleUse();
  GridActionsModuleUse(const GridActionsModuleUse&) = delete;
  GridActionsModuleUse& operator=(const GridActionsModuleUse&) = delete;

  // Null only once the module was ended at the application's end.
  TGridActionsModule* get() const noexcept { return module_.data(); }
  TGridActionsModule* operator->() const noexcept { return module_.data(); }
  explicit operator bool() const noexcept { return !module_.isNull(); }

 private:
  QPointer<TGridActionsModule> module_;
};

// This thread's module, made on first use (the first one made also arranges the end of all of them
// with the application object).
TGridActionsModule& GetGridActionsModule();
// Frees the module and clears this thread's reference to it; failures are traced.
void DestroyGridActionModule(TGridActionsModule* module);
// Frees the modules still listed, last first (at program end).
void DestroyGridActionsModules();

}  // namespace cvqt
