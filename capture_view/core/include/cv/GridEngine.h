// The request grid's engine: the rows (requests in the order they were added), and what the grid
// shows of them: the rows that pass the filter, grouped on one or more columns and sorted on one,
// as a tree of groups over record indexes. It keeps a sort key per record and column, recomputed only
// when the request's revision moved, so a re-sort of a million rows reads each request once. One
// stamp per record (the revision it was last read at, and a bit per column read since) serves every
// column; a column keeps its values by record while only a screenful was read, and in one slot per
// record once a pass reads it for many.
//
// Whether a record's cached keys are current is read from its request's revision counter, kept beside
// the row list as the counter's address (one contiguous table, no call per row): a filter pass over a
// million rows touches no request whose values it already holds.
//
// A text column keeps its texts in one buffer of its own (fixed chunks that never move, a slot per
// record naming where its text lies), not a string per record. The kept columns (the ones the view
// shows) are read into their buffers as rows are added and refreshed, while the requests' data is at
// hand, so the first filter or sort pass on such a column scans the buffer instead of a million
// request records. A changed text is written anew and the old bytes stay until a rebuild packs the
// buffer.
//
// An ungrouped grid appends on a flat path: the new rows that pass the filter and sort after the last
// row are one insertion at the end of the root.
//
// Record indexes are positions in the row list. Removing a request leaves a hole until the next
// Rebuild closes the list up (a removal of many rows then costs one pass). Everything runs on the GUI
// thread; the requests themselves are read under their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cv/BlockArray.h"
#include "cv/GridColumns.h"
#include "vx/GenUtil.h"

namespace cv {

using vx::Ref;

// A node of the shown tree: the root (level -1) or a group row. A group at the deepest level holds
// records, the others hold groups.
struct GridGroup {
  GridGroup* parent = nullptr;
  int32_t row = 0;     // position among the parent's groups
  int32_t level = -1;  // index into the grouping columns; -1 for the root
  std::string key;     // the group value's identity at its level
  std::string path;    // keys of the levels down to this one: the expansion key
  double orderNumber = 0;
  std::string orderText;
  std::vector<std::unique_ptr<GridGroup>> groups;
  std::vector<int32_t> records;
  std::unordered_map<std::string, GridGroup*> byKey;

  bool leaf = true;  // holds records (the deepest level, or the root of an ungrouped grid)

  int32_t ChildCount() const noexcept { return static_cast<int32_t>(leaf ? records.size() : groups.size()); }
};

// Request -> record. While it grows, a table twice the size takes the entries of the full one a few
// at a time with each insertion, so no insertion rehashes a million entries at once (a flush would
// stall for it).
class RecordIndex {
 public:
  int32_t Find(const void* key) const {
    if (auto it = now_.find(key); it != now_.end()) return it->second;
    auto it = old_.find(key);
    return it == old_.end() ? -1 : it->second;
  }
  // Adds the key when it is new; false when it was there.
  bool Insert(const void* key, int32_t record);
  // Sets the record of a key that is there.
  void Assign(const void* key, int32_t record);
  bool Erase(const void* key) { return now_.erase(key) != 0 || old_.erase(key) != 0; }
  void Clear() noexcept {
    now_.clear();
    old_.clear();
  }
  size_t Size() const noexcept { return now_.size() + old_.size(); }

 private:
  std::unordered_map<const void*, int32_t> now_, old_;
};

class GridEngine;
// Decides whether a record is shown; reads values through the engine's cached keys.
using RowFilter = std::function<bool(const GridEngine& engine, int32_t record)>;

// Receives the structural steps of an append, around each change of the tree.
class IGridAppendObserver {
 public:
  virtual ~IGridAppendObserver() = default;
  // Rows first..last of the parent (groups or records) are about to appear.
  virtual void BeforeInsert(const GridGroup& parent, int32_t first, int32_t last) = 0;
  virtual void AfterInsert() = 0;
};

class GridEngine {
 public:
  GridEngine();
  ~GridEngine();
  GridEngine(const GridEngine&) = delete;
  GridEngine& operator=(const GridEngine&) = delete;

  // ---- The row list ----
  // Appends the request's record (not shown until Append or Rebuild); returns its index.
  int32_t AddRecord(const Ref<wi::IwiRequest>& request);
  // The record of the request, or -1.
  int32_t RecordOf(const wi::IwiRequest* request) const;
  // Leaves a hole where the request was; true when it had a record.
  bool RemoveRecord(const wi::IwiRequest* request);
  void ClearRecords();
  // Records, holes included.
  int32_t RecordCount() const noexcept { return static_cast<int32_t>(records_.size()); }
  int32_t RequestCount() const noexcept { return static_cast<int32_t>(index_.Size()); }
  // Empty for a hole or an index out of range.
  Ref<wi::IwiRequest> RequestAt(int32_t record) const;
  // The requests in the order they were added.
  std::vector<Ref<wi::IwiRequest>> Requests() const;

  // ---- Layout (takes effect at the next Rebuild) ----
  void SetGrouping(std::vector<GridColumn> columns);
  const std::vector<GridColumn>& Grouping() const noexcept { return grouping_; }
  bool IsGroupedBy(GridColumn column) const;
  // Sorted on one column; nullopt keeps the order of the row list.
  void SetSort(std::optional<GridColumn> column, bool ascending = true);
  std::optional<GridColumn> SortColumn() const noexcept { return sortColumn_; }
  bool SortAscending() const noexcept { return ascending_; }
  void SetFilter(RowFilter filter);
  bool IsFiltered() const noexcept { return static_cast<bool>(filter_); }
  // Edition facts for texts and grouping: in the stand-alone program process groups keep the order
  // in which their processes were first seen.
  void SetTextContext(const GridTextContext& context) { context_ = context; }
  // The context with the grouping flags of the current grouping.
  GridTextContext TextContext() const;

  // ---- The shown tree ----
  // Closes up holes, filters, sorts and groups every record again.
  void Rebuild();
  // Shows records added since the last Rebuild or Append without rebuilding, when each sorts after
  // the last row of its group and each new group after its siblings; false (nothing changed) when
  // not, and the caller rebuilds. The observer hears each insertion.
  [[nodiscard]] bool Append(std::span<const int32_t> records, IGridAppendObserver* observer);
  const GridGroup& Root() const noexcept { return *root_; }
  // Where a record is shown: its group and row there; nullopt when it is not shown.
  struct Position {
    const GridGroup* group;
    int32_t row;
  };
  std::optional<Position> PositionOf(int32_t record) const;
  bool IsShown(int32_t record) const { return PositionOf(record).has_value(); }
  int32_t ShownCount() const noexcept { return shownCount_; }
  // The first shown record in display order (descending through the first groups), or -1.
  int32_t FirstShownRecord() const;
  // Shown records in record order.
  std::vector<int32_t> ShownRecords() const;
  // The group with that expansion path, or null.
  const GridGroup* FindGroup(const std::string& path) const;

  // ---- Expansion, kept by group path across rebuilds ----
  void SetExpanded(const std::string& path, bool expanded);
  bool IsExpanded(const std::string& path) const { return expanded_.count(path) != 0; }
  void ExpandAll();
  void CollapseAll();

  // ---- Keys and texts ----
  // The record's value of the column, cached by request revision. Its text stays valid until the same
  // cell is read again at a newer revision, or the next Rebuild or Append.
  CellView Value(int32_t record, GridColumn column) const;
  // The columns whose values are read as rows are added or refreshed (ReadKeptColumns): a text column
  // among them keeps every record's text in its buffer. Other columns are read when first asked for.
  void SetKeptColumns(std::span<const GridColumn> columns);
  bool IsKept(GridColumn column) const noexcept { return (kept_ >> static_cast<unsigned>(column)) & 1u; }
  // Reads the kept text columns of the records (new or changed rows, while their data is at hand),
  // except Result and Type, whose reading makes each request keep derived values.
  void ReadKeptColumns(std::span<const int32_t> records);
  // The group row's text with its summaries (cached until the data changes).
  std::string GroupText(const GridGroup& group) const;
  GroupFigures FiguresOf(const GridGroup& group) const;
  // The data changed (rows refreshed): group texts are worked out again.
  void Invalidate() noexcept { ++generation_; }

  // Bytes the engine holds per record (row list, positions, cached keys), for the benchmarks.
  size_t MemoryPerRecord() const;

 private:
  struct ColumnCache;
  ColumnCache& Cache(GridColumn column) const;
  // Switches the column to one slot per record.
  void MakeDense(ColumnCache& cache) const;
  // The column's values in one slot per record, every shown record's current.
  const ColumnCache& DenseValues(GridColumn column, std::span<const int32_t> records);
  // Drops what the last switches of columns to slots per record kept for readers then.
  void ReleaseRetiredValues() noexcept;
  void Compact();
  void Place(GridGroup& group, int32_t record);
  void GroupInto(GridGroup& parent, std::vector<int32_t>& records);
  // The group key of a record at a level, with its order.
  void GroupKeyOf(int32_t record, size_t level, std::string& key, double& orderNumber, std::string& orderText);
  // The request's revision (low 32 bits) + 1, so 0 stays "never read".
  uint32_t StampRevision(size_t record) const;
  [[nodiscard]] bool AppendFlat(std::span<const int32_t> records, IGridAppendObserver* observer);
  // The records shown at the end of the group, as one insertion.
  void InsertAtEnd(GridGroup& group, std::span<const int32_t> records, IGridAppendObserver* observer);
  void AppendDone(size_t shown);
  bool SortsBefore(int32_t a, int32_t b);
  void SortRecords(std::vector<int32_t>& shown);
  static bool GroupBefore(const GridGroup& a, double number, const std::string& text);

  BlockArray<Ref<wi::IwiRequest>> records_;
  // record -> its request's revision counter (null for a hole, or a request without one)
  BlockArray<const std::atomic<uint64_t>*> revisions_;
  RecordIndex index_;
  size_t holes_ = 0;
  std::vector<GridColumn> grouping_;
  std::optional<GridColumn> sortColumn_ = GridColumn::SeqNO;
  bool ascending_ = true;
  RowFilter filter_;
  GridTextContext context_;
  std::unique_ptr<GridGroup> root_;
  // The trees of the last two Rebuilds: indexes a view holds may point into them until it has laid
  // itself out again (two rebuilds can come before the next paint).
  std::unique_ptr<GridGroup> retired_[2];
  BlockArray<GridGroup*> leafOf_;  // record -> its group, null when not shown
  BlockArray<int32_t> rowOf_;      // record -> row in that group
  int32_t shownCount_ = 0;
  int32_t appendedUpTo_ = 0;  // records below this were placed by a Rebuild or Append
  std::unordered_set<std::string> expanded_;
  // Caches of values and group texts: filled by the readers, so they are mutable.
  struct Stamp {
    uint32_t revision = 0;  // the request's revision + 1 when last read (low 32 bits; 0: never read)
    uint32_t fresh = 0;     // bit c: column c's cached value belongs to that revision
  };
  mutable BlockArray<Stamp> stamps_;
  mutable std::vector<std::unique_ptr<ColumnCache>> caches_;
  uint32_t kept_ = 0;  // bit c: column c is kept
  uint64_t generation_ = 1;
  struct GroupTextCache {
    uint64_t generation = 0;
    std::string text;
  };
  mutable std::unordered_map<const GridGroup*, GroupTextCache> groupTexts_;
};

}  // namespace cv
