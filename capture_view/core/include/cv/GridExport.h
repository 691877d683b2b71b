// The grid exports: what a grid shows (its visible columns, display texts and group rows) written as
// text, HTML, XML or a spreadsheet (.xlsx). One set serves every caller: the grids' export and copy
// actions, Save As of the capture view (formats 4, 5 and 6), console mode and automation.
//
// A grid reaches the writers through IGridExportSource, which walks its rows in display order with
// every group expanded; the request grid's source is GridEngineExportSource, the Qt layer adapts its
// other grids. Rows stream from the source to the writer, so an export of many rows holds one row at
// a time (the fixed-width text walks the rows twice: once for the widths).
//
// Output is UTF-8. Files are written beside the target under a temporary name with mode 0600 and
// renamed over it when complete, so a failed export leaves any earlier file as it was; the name is
// used as given (no extension is added or changed). Failures throw vx::Exception with the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/GridColumns.h"

namespace cv {

class GridEngine;

struct ExportColumn {
  std::string caption;
  // The column holds numbers: a native-format spreadsheet writes texts that read as a plain decimal
  // number as numbers.
  bool numeric = false;
};

// One row in display order.
struct ExportRow {
  bool isGroup = false;
  // Group rows: their level (0 for the outermost grouping). Data rows: the number of group levels
  // above them (0 in an ungrouped grid).
  int32_t level = 0;
  std::string_view groupText;              // group rows
  std::span<const std::string_view> cells;  // data rows: one text per column
};

class IGridExportSource {
 public:
  virtual ~IGridExportSource() = default;
  virtual const std::vector<ExportColumn>& Columns() const = 0;
  // True when the texts are UTF-8; false when they are the system's 8-bit texts (ISO-8859-1, one
  // character a byte), as the request grid's are.
  virtual bool TextsAreUtf8() const = 0;
  // Calls visit for each row in display order, every group expanded. May be called more than once;
  // the row's texts are valid during the call only.
  virtual void VisitRows(const std::function<void(const ExportRow&)>& visit) = 0;
};

enum class GridExportFormat : uint8_t { Text, Html, Xml, Spreadsheet };

struct GridExportOptions {
  // Text: placed between the cells of a row; empty aligns the columns with spaces.
  std::string separator;
  // Text: the first line holds the column captions (copies of rows leave it out).
  bool header = true;
  // Spreadsheet: numbers of numeric columns as numbers; otherwise every cell is a string.
  bool nativeFormat = false;
};

// The text export as a string (UTF-8, lines ended by "\n"): the caption line (unless left out), then
// the rows; group rows as their text indented two spaces a level, data rows' cells joined by the
// separator or aligned in columns. Copies of rows take this straight to the clipboard.
std::string RenderGridText(IGridExportSource& source, const GridExportOptions& options = {});
// The HTML export: one table, every text escaped.
std::string RenderGridHtml(IGridExportSource& source);
// The XML export: <grid> with <columns>, then <group text level> elements nesting <row> elements of
// <cell> texts; characters XML cannot carry become U+FFFD.
std::string RenderGridXml(IGridExportSource& source);

// Writes the export to the file: the text formats through the renderers above, the spreadsheet as one
// worksheet ("Sheet1") with a bold caption row, bold group rows, outline levels for the groups
// (collapsible in the spreadsheet program) and cells that are strings, or numbers in native format,
// never formulas. Strings longer than a spreadsheet cell holds are cut to 32,767 characters.
void ExportGrid(IGridExportSource& source, GridExportFormat format, const std::string& fileName,
                const GridExportOptions& options = {});

// ---- The request grid ----

// The columns an export of the request grid writes by default: the edition's shown columns in their
// default order, without the grouping columns and the Timeline (a drawing, no text).
std::vector<GridColumn> DefaultExportColumns(const GridEngine& engine);

// The request grid as an export source: the columns given (the grid's visible ones, in header order;
// the Timeline is left out), over the engine's current tree. With records, only those rows in the
// order given and no group rows (a copy of the selection); without, every shown row with its groups.
// Starred rows show "*" in the Starred column.
class GridEngineExportSource : public IGridExportSource {
 public:
  GridEngineExportSource(const GridEngine& engine, std::span<const GridColumn> columns,
                         std::optional<std::vector<int32_t>> records = std::nullopt);
  const std::vector<ExportColumn>& Columns() const override { return columns_; }
  bool TextsAreUtf8() const override { return false; }
  void VisitRows(const std::function<void(const ExportRow&)>& visit) override;

 private:
  void VisitRecord(int32_t record, int32_t level, const std::function<void(const ExportRow&)>& visit);

  const GridEngine& engine_;
  std::vector<GridColumn> gridColumns_;
  std::vector<ExportColumn> columns_;
  std::optional<std::vector<int32_t>> records_;
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
};

// A small source over texts held in memory (the detail view's grids, tests).
class TableExportSource : public IGridExportSource {
 public:
  struct Row {
    bool isGroup = false;
    int32_t level = 0;
    std::vector<std::string> texts;  // a group row: its one text
  };
  TableExportSource(std::vector<ExportColumn> columns, std::vector<Row> rows, bool utf8 = true)
      : columns_(std::move(columns)), rows_(std::move(rows)), utf8_(utf8) {}
  const std::vector<ExportColumn>& Columns() const override { return columns_; }
  bool TextsAreUtf8() const override { return utf8_; }
  void VisitRows(const std::function<void(const ExportRow&)>& visit) override;

 private:
  std::vector<ExportColumn> columns_;
  std::vector<Row> rows_;
  bool utf8_;
};

}  // namespace cv
