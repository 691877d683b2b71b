/*
 * Presents the grid engine's group tree as a Qt tree model without storing rows of its own. Each
 * index's internal pointer is the GridGroup that holds its row, so index, parent and rowCount walk
 * the engine's groups directly. Group rows show the group text in bold on the group background,
 * and request rows read cells and styles through RecordData. The engine's appends arrive as
 * BeforeInsert/AfterInsert pairs and a rebuild as BeforeRebuild/AfterRebuild bracketing it, which
 * remaps persistent indexes. ChangeApplied ends each change by refreshing the text context and
 * repainting refreshed rows.
 */
#include "cvqt/models/RequestGridModel.h"

#include <QColor>
#include <QFont>
#include <QLocale>

#include "cv/HttpView.h"
#include "cvqt/utils/GridDrag.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"

namespace cvqt {

using cv::GridColumn;
using cv::GridGroup;

namespace {

QColor ToColor(cv::Rgb c) { return QColor(c.r, c.g, c.b); }

// Under every cell's tip of a request whose capture may lack data (wi::kSocketFlagLost).
constexpr const char* kLostTip = "Lost: the captured process dropped data just before this request's last notification";

// Numeric columns are right aligned, except WebPageID, which is numeric but stays left aligned.
bool RightAligned(GridColumn c) {
  switch (cv::ColumnInfoOf(c).type) {
    case cv::ValueType::Integer:
    case cv::ValueType::Float:
      return c != GridColumn::WebPageID;
    default:
      return false;
  }
}

}  // namespace

RequestGridModel::RequestGridModel(const cv::GridEngine& engine, QObject* parent)
    : QAbstractItemModel(parent), engine_(engine), context_(engine.TextContext()) {}

RequestGridModel::~RequestGridModel() = default;

// The section indexes the default order unchecked, so callers must pass 0 to kGridColumnCount - 1.
GridColumn RequestGridModel::ColumnAt(int section) { return cv::DefaultColumnOrder()[static_cast<size_t>(section)]; }

// A linear search over the default order that returns -1 for a column that is not in it.
int RequestGridModel::SectionOf(GridColumn column) {
  const auto& order = cv::DefaultColumnOrder();
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == column) return static_cast<int>(i);
  return -1;
}

char RequestGridModel::LocaleDecimalPoint() {
  const QString point = QLocale().decimalPoint();
  // Only a one-character ASCII point is used: a locale whose point is "," gives ','. A longer or
  // non-ASCII point falls back to '.'.
  return point.size() == 1 && point[0].unicode() < 0x80 ? static_cast<char>(point[0].unicode()) : '.';
}

int32_t RequestGridModel::RecordAt(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  const auto* holder = static_cast<const GridGroup*>(index.internalPointer());
  // A row past the holder's records, from an index made before the engine changed, counts as no
  // record.
  if (!holder->leaf || index.row() >= static_cast<int>(holder->records.size())) return -1;
  return holder->records[static_cast<size_t>(index.row())];
}

const GridGroup* RequestGridModel::GroupAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const auto* holder = static_cast<const GridGroup*>(index.internalPointer());
  // Group rows exist only in non-leaf holders, so a leaf holder or a row past its groups gives
  // null.
  if (holder->leaf || index.row() >= static_cast<int>(holder->groups.size())) return nullptr;
  return holder->groups[static_cast<size_t>(index.row())].get();
}

QModelIndex RequestGridModel::IndexOfRecord(int32_t record, int column) const {
  const auto pos = engine_.PositionOf(record);
  // A record the engine gives no position for maps to an invalid index.
  if (!pos) return {};
  return createIndex(pos->row, column, const_cast<GridGroup*>(pos->group));
}

QModelIndex RequestGridModel::IndexOfGroup(const GridGroup& group, int column) const {
  // The root has no parent and maps to the invalid index, which is Qt's root.
  if (!group.parent) return {};
  return createIndex(group.row, column, group.parent);
}

QModelIndex RequestGridModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= cv::kGridColumnCount) return {};
  const GridGroup* holder = &engine_.Root();
  // Children of a group row hang off its column 0 only, and the new index's holder is that group
  // (the root for top-level rows).
  if (parent.isValid()) {
    holder = GroupAt(parent);
    if (!holder || parent.column() != 0) return {};
  }
  if (row >= holder->ChildCount()) return {};
  return createIndex(row, column, const_cast<GridGroup*>(holder));
}

QModelIndex RequestGridModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const auto* holder = static_cast<const GridGroup*>(index.internalPointer());
  // The parent index is the holder's own row within its parent, always in column 0.
  return holder->parent ? createIndex(holder->row, 0, holder->parent) : QModelIndex();
}

int RequestGridModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return engine_.Root().ChildCount();
  // Non-zero columns have no children, which matches index().
  if (parent.column() != 0) return 0;
  const GridGroup* g = GroupAt(parent);
  return g ? g->ChildCount() : 0;
}

int RequestGridModel::columnCount(const QModelIndex&) const { return cv::kGridColumnCount; }

QVariant RequestGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (const GridGroup* g = GroupAt(index)) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        return QString::fromLatin1(engine_.GroupText(*g));
      case Qt::BackgroundRole:
        return ToColor(*cv::LookOf(cv::GridStyle::Group).background);
      case Qt::FontRole: {
        QFont f;
        f.setBold(true);
        return f;
      }
      default:
        return {};
    }
  }
  // Everything that is not a group row must be a request row, or the index is stale.
  const int32_t record = RecordAt(index);
  if (record < 0) return {};
  return RecordData(record, index.row(), ColumnAt(index.column()), role);
}

QVariant RequestGridModel::RecordData(int32_t record, int /*row*/, GridColumn column, int role) const {
  auto request = engine_.RequestAt(record);
  if (!request) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      // These two columns give no text for either the display or the tip.
      if (column == GridColumn::TimeLine || column == GridColumn::Starred) return {};
      const std::string text = cv::CellDisplayText(*request, column, engine_.Value(record, column), context_);
      // A lost request's tip is always given, even when short, with the lost note on a second
      // line.
      if (role == Qt::ToolTipRole && (request->GetSocketFlags() & wi::kSocketFlagLost) != 0)
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())) + QStringLiteral("\n") +
               QString::fromLatin1(kLostTip);
      // With no lost note, tips under 24 characters are dropped.
      if (role == Qt::ToolTipRole && text.size() < 24) return {};  // short texts are never cut
      return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::EditRole:
      // The star travels as a bool through the edit role, read from the engine's numeric value.
      if (column == GridColumn::Starred) return engine_.Value(record, column).number != 0;
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (RightAligned(column) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
    case Qt::FontRole: {
      // Colour and boldness both come from the row style chosen by the HttpResult text. No colour,
      // or no bold, returns empty so the view's default applies.
      const auto style = cv::RowStyleFor(engine_.Value(record, GridColumn::HttpResult).text);
      const auto look = cv::LookOf(style);
      if (role == Qt::ForegroundRole) return look.text ? QVariant(ToColor(*look.text)) : QVariant();
      if (!look.bold) return {};
      QFont f;
      f.setBold(true);
      return f;
    }
    default:
      return {};
  }
}

bool RequestGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the Starred column is edited. The write goes to the request itself, and only that cell is
  // reported changed.
  if (role != Qt::EditRole || ColumnAt(index.column()) != GridColumn::Starred) return false;
  // A group row gives -1 here, and the edit proceeds only when RequestAt returns a request.
  auto request = engine_.RequestAt(RecordAt(index));
  if (!request) return false;
  request->SetStarred(value.toBool());
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags RequestGridModel::flags(const QModelIndex& index) const {
  // Asked for every row each time the tree view lays out all rows: no call beyond the index's own.
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const auto* holder = static_cast<const GridGroup*>(index.internalPointer());
  // Group rows and stale rows stay just enabled and selectable.
  if (!holder->leaf || index.row() >= static_cast<int>(holder->records.size())) return f;
  f |= Qt::ItemNeverHasChildren;
  // Computed once, since the default column order is fixed.
  static const int starred = SectionOf(GridColumn::Starred);
  if (index.column() == starred) f |= Qt::ItemIsEditable;
  // Rows can be dragged only while DragRequest is set.
  if (DragRequest) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList RequestGridModel::mimeTypes() const { return {ThttpGridDragControlObjectEx::MimeType()}; }

QMimeData* RequestGridModel::mimeData(const QModelIndexList&) const {
  // The payload carries DragRequest's request, not the dragged indexes. With no request, no mime
  // data is made.
  auto request = DragRequest ? DragRequest() : nullptr;
  return request ? new ThttpGridDragControlObjectEx(std::move(request)) : nullptr;
}

QVariant RequestGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= cv::kGridColumnCount) return {};
  const GridColumn column = ColumnAt(section);
  if (role == Qt::DisplayRole) {
    // The header tip still gives the Starred caption.
    if (column == GridColumn::Starred) return QString(QChar(0x2605));  // the star glyph, no caption
    return QString::fromLatin1(cv::ColumnInfoOf(column).caption);
  }
  if (role == Qt::ToolTipRole) return QString::fromLatin1(cv::ColumnInfoOf(column).caption);
  return {};
}

void RequestGridModel::BeforeInsert(const GridGroup& parent, int32_t first, int32_t last) {
  const QModelIndex p = IndexOfGroup(parent);
  // When the inserted rows are groups (their parent is not a leaf), ChangeApplied must later emit
  // GroupsChanged.
  beginInsertRows(p, first, last);
  if (!parent.leaf) groupsInserted_ = true;
}

void RequestGridModel::AfterInsert() { endInsertRows(); }

void RequestGridModel::ChangeApplied(const cv::GridChange& change) {
  // Read again on each change so that cell texts use the current context.
  context_ = engine_.TextContext();
  if (groupsInserted_) emit GroupsChanged();
  groupsInserted_ = false;
  // Refreshed rows read their values again when they repaint.
  for (int32_t record : change.refreshed) {
    // Refreshed records the engine cannot place are skipped. Otherwise the whole row, from column
    // 0 to the last column, is repainted.
    const QModelIndex first = IndexOfRecord(record, 0);
    if (first.isValid()) emit dataChanged(first, first.siblingAtColumn(cv::kGridColumnCount - 1));
  }
}

void RequestGridModel::BeforeRebuild() {
  // Sent before the persistent indexes are read, as Qt requires for a layout change.
  emit layoutAboutToBeChanged();
  before_ = persistentIndexList();
  anchors_.clear();
  anchors_.reserve(static_cast<size_t>(before_.size()));
  // Each persistent index is anchored by its request pointer (records renumber), by its group's
  // path, or by neither. It keeps its column, and the anchors stay in the order of before_.
  for (const QModelIndex& i : before_) {
    const GridGroup* g = GroupAt(i);
    const int32_t record = RecordAt(i);
    anchors_.push_back(
        {record >= 0 ? engine_.RequestAt(record).get() : nullptr, g ? g->path : std::string(), i.column()});
  }
}

void RequestGridModel::AfterRebuild() {
  context_ = engine_.TextContext();
  QModelIndexList after;
  after.reserve(before_.size());
  for (const Anchor& a : anchors_) {
    if (a.request) {
      // IndexOfRecord gives an invalid index when the engine has no position for the request's
      // record.
      after.push_back(IndexOfRecord(engine_.RecordOf(a.request), a.column));
    } else if (const GridGroup* g = a.groupPath.empty() ? nullptr : engine_.FindGroup(a.groupPath)) {
      after.push_back(IndexOfGroup(*g, a.column));
    } else {
      // Anything not found again becomes invalid, so selection or focus on it is dropped.
      after.push_back(QModelIndex());
    }
  }
  // Pairs before_ with after one to one, which is why both lists keep the same order.
  changePersistentIndexList(before_, after);
  before_.clear();
  anchors_.clear();
  emit layoutChanged();
  groupsInserted_ = false;
  // Always emitted after a rebuild, since group rows may have been replaced wholesale.
  emit GroupsChanged();
}

}  // namespace cvqt
