#include "cv/GridEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "wi/Request.h"
#include "wi/RequestGroups.h"

namespace cv {

namespace {

// Where a record's text lies in its column's buffer; an empty text needs no bytes.
struct TextSlot {
  uint32_t chunk = 0, offset = 0, length = 0;
};

// A number, date-time or Boolean of a column in slots per record.
struct NumberSlot {
  double number = 0;
  CellValue::Kind kind = CellValue::Null;
};

// A column's texts, one after the other in chunks that never move (a text handed out stays where it
// is until the buffer is packed). A long text gets a chunk of its own. Short texts that repeat (a
// process, a host, a method, a cache rule) are written once and shared by the records that hold them.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&&) = default;
  TextBuffer& operator=(TextBuffer&&) = default;

  TextSlot Add(std::string_view text) {
    if (text.empty()) return {};
    const bool shareable = text.size() <= kSharedTextBytes;
    if (shareable)
      if (auto it = shared_.find(text); it != shared_.end()) return it->second;
    const auto length = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    size_t at = current_;
    if (length > kChunkBytes / 4) {
      at = chunks_.size();
      chunks_.push_back({std::make_unique<char[]>(length), length, 0});
    } else if (current_ >= chunks_.size() || chunks_[current_].size - chunks_[current_].used < length) {
      current_ = at = chunks_.size();
      chunks_.push_back({std::make_unique<char[]>(kChunkBytes), kChunkBytes, 0});
    }
    Chunk& c = chunks_[at];
    std::copy_n(text.data(), length, c.data.get() + c.used);
    const TextSlot slot{static_cast<uint32_t>(at), static_cast<uint32_t>(c.used), length};
    c.used += length;
    used_ += length;
    if (shareable && shared_.size() < kSharedTexts) shared_.emplace(At(slot), slot);
    return slot;
  }
  std::string_view At(const TextSlot& slot) const noexcept {
    if (slot.length == 0) return {};
    return {chunks_[slot.chunk].data.get() + slot.offset, slot.length};
  }
  // The slot's bytes are no longer read by its record (which changed or went); shared bytes stay.
  void Drop(const TextSlot& slot) noexcept {
    if (slot.length == 0) return;
    if (slot.length <= kSharedTextBytes)
      if (auto it = shared_.find(At(slot)); it != shared_.end() && it->second.chunk == slot.chunk &&
                                            it->second.offset == slot.offset)
        return;
    garbage_ += slot.length;
  }
  // More than half the bytes are dropped ones, and enough to be worth a copy.
  bool WorthPacking() const noexcept { return garbage_ > kChunkBytes && garbage_ * 2 > used_; }
  size_t Bytes() const noexcept {
    size_t n = shared_.bucket_count() * sizeof(void*) + shared_.size() * (sizeof(void*) * 2 + sizeof(TextSlot) + 16);
    for (const Chunk& c : chunks_) n += c.size;
    return n;
  }

 private:
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  // Texts up to this long are shared, up to this many distinct ones a column.
  static constexpr size_t kSharedTextBytes = 48;
  static constexpr size_t kSharedTexts = 4096;
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size, used;
  };
  std::vector<Chunk> chunks_;
  size_t current_ = 0;
  size_t used_ = 0, garbage_ = 0;
  std::unordered_map<std::string_view, TextSlot> shared_;
};

}  // namespace

// The cached values of one column. While only a few records were read (the rows a paint shows)
// they are kept by record; once more are, in one slot per record: a text column's slots point into
// its text buffer, any other column's hold the number. The values kept by record when the column
// switched stay (unchanged, at the same addresses) until the next rebuild or append, for readers
// that still hold one.
struct GridEngine::ColumnCache {
  explicit ColumnCache(GridColumn column) : text(ColumnInfoOf(column).type == ValueType::Text) {}
  const bool text;  // the column's values are texts
  bool dense = false;
  BlockArray<TextSlot> texts;
  BlockArray<NumberSlot> numbers;
  TextBuffer buffer;
  std::unordered_map<int32_t, CellValue> sparse;
  std::unordered_map<int32_t, CellValue> retired;

  void Resize(size_t n) {
    if (text) {
      for (size_t i = n; i < texts.size(); ++i) buffer.Drop(texts[i]);
      texts.resize(n);
    } else {
      numbers.resize(n);
    }
  }
  // A dense slot takes the value (a text equal to the one held keeps its bytes).
  void Store(size_t record, const CellValue& value) {
    if (!text) {
      numbers[record] = {value.number, value.kind};
      return;
    }
    TextSlot& slot = texts[record];
    if (buffer.At(slot) == value.text) return;
    buffer.Drop(slot);
    slot = buffer.Add(value.text);
  }
  // Copies the live texts into a new buffer, in record order.
  void Pack() {
    TextBuffer packed;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = packed.Add(buffer.At(texts[i]));
    buffer = std::move(packed);
  }
};

static_assert(kGridColumnCount <= 32, "a stamp holds one fresh bit per column");

namespace {

constexpr char kPathSeparator = '\x1f';

// A text's sort key: its first 16 bytes after the shared prefix, and where the whole text lies.
struct TextKey {
  uint64_t head0, head1;
  uint32_t offset, length;
  int32_t record;
};

// The byte as SortText makes it.
constexpr unsigned UpperByte(unsigned char b) noexcept {
  return (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7) ? b - 32u : b;
}
const CellValue kNullValue{};

// A column's values move to one slot per record once more than this share of the records (and at
// least the floor) were read.
constexpr size_t kSparseFloor = 4096;
constexpr size_t kSparseShare = 32;

}  // namespace

GridEngine::GridEngine() : root_(std::make_unique<GridGroup>()), caches_(kGridColumnCount) {}
GridEngine::~GridEngine() = default;

bool RecordIndex::Insert(const void* key, int32_t record) {
  if (Find(key) >= 0) return false;
  // A few entries move from the full table with each insertion: it is empty before the new one fills.
  for (int i = 0; i < 8 && !old_.empty(); ++i) now_.insert(old_.extract(old_.begin()));
  if (old_.empty() && now_.size() + 1 > static_cast<size_t>(static_cast<float>(now_.bucket_count()) * now_.max_load_factor()) &&
      now_.size() >= 1024) {
    old_ = std::move(now_);
    now_ = {};
    now_.reserve(old_.size() * 2);
  }
  now_.emplace(key, record);
  return true;
}

void RecordIndex::Assign(const void* key, int32_t record) {
  if (auto it = now_.find(key); it != now_.end()) {
    it->second = record;
  } else if (auto old = old_.find(key); old != old_.end()) {
    old->second = record;
  }
}

int32_t GridEngine::AddRecord(const Ref<wi::IwiRequest>& request) {
  const auto record = static_cast<int32_t>(records_.size());
  records_.push_back(request);
  revisions_.push_back(request ? request->RevisionCounter() : nullptr);
  index_.Insert(request.get(), record);
  return record;
}

int32_t GridEngine::RecordOf(const wi::IwiRequest* request) const { return index_.Find(request); }

bool GridEngine::RemoveRecord(const wi::IwiRequest* request) {
  const int32_t record = index_.Find(request);
  if (record < 0) return false;
  records_[static_cast<size_t>(record)] = nullptr;
  revisions_[static_cast<size_t>(record)] = nullptr;
  index_.Erase(request);
  ++holes_;
  return true;
}

void GridEngine::ClearRecords() {
  records_.clear();
  revisions_.clear();
  index_.Clear();
  holes_ = 0;
  stamps_.clear();
  for (auto& c : caches_) c.reset();
  Rebuild();
}

Ref<wi::IwiRequest> GridEngine::RequestAt(int32_t record) const {
  if (record < 0 || record >= RecordCount()) return nullptr;
  return records_[static_cast<size_t>(record)];
}

std::vector<Ref<wi::IwiRequest>> GridEngine::Requests() const {
  std::vector<Ref<wi::IwiRequest>> out;
  out.reserve(index_.Size());
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i]) out.push_back(records_[i]);
  return out;
}

void GridEngine::SetGrouping(std::vector<GridColumn> columns) { grouping_ = std::move(columns); }

bool GridEngine::IsGroupedBy(GridColumn column) const {
  return std::find(grouping_.begin(), grouping_.end(), column) != grouping_.end();
}

void GridEngine::SetSort(std::optional<GridColumn> column, bool ascending) {
  sortColumn_ = column;
  ascending_ = ascending;
}

void GridEngine::SetFilter(RowFilter filter) { filter_ = std::move(filter); }

GridTextContext GridEngine::TextContext() const {
  GridTextContext c = context_;
  c.groupedByProcess = IsGroupedBy(GridColumn::Process);
  c.groupedByWebPage = IsGroupedBy(GridColumn::WebPageID);
  return c;
}

GridEngine::ColumnCache& GridEngine::Cache(GridColumn column) const {
  auto& c = caches_[static_cast<size_t>(column)];
  if (!c) c = std::make_unique<ColumnCache>(column);
  if (!c->dense && c->sparse.size() > std::max(kSparseFloor, records_.size() / kSparseShare)) MakeDense(*c);
  if (c->dense && (c->text ? c->texts.size() : c->numbers.size()) < records_.size()) c->Resize(records_.size());
  return *c;
}

void GridEngine::MakeDense(ColumnCache& cache) const {
  cache.Resize(records_.size());
  for (const auto& [record, value] : cache.sparse)
    if (static_cast<size_t>(record) < records_.size()) cache.Store(static_cast<size_t>(record), value);
  cache.retired = std::move(cache.sparse);
  cache.sparse.clear();
  cache.dense = true;
}

uint32_t GridEngine::StampRevision(size_t record) const {
  const std::atomic<uint64_t>* counter = revisions_[record];
  const uint64_t revision = counter ? counter->load(std::memory_order_acquire) : records_[record]->GetRevision();
  return static_cast<uint32_t>(revision + 1);
}

CellView GridEngine::Value(int32_t record, GridColumn column) const {
  if (record < 0 || record >= RecordCount() || !records_[static_cast<size_t>(record)]) return {};
  auto& cache = Cache(column);
  const auto i = static_cast<size_t>(record);
  if (stamps_.size() < records_.size()) stamps_.resize(records_.size());
  Stamp& stamp = stamps_[i];
  const uint32_t revision = StampRevision(i);
  if (stamp.revision != revision) stamp = {revision, 0};
  const uint32_t bit = 1u << static_cast<unsigned>(column);
  const bool fresh = (stamp.fresh & bit) != 0;
  stamp.fresh |= bit;
  if (!cache.dense) {
    CellValue& value = cache.sparse[record];
    if (!fresh) value = GetCellValue(*records_[i], column);
    return value;
  }
  if (!fresh) cache.Store(i, GetCellValue(*records_[i], column));
  if (cache.text) return {CellValue::Text, 0, cache.buffer.At(cache.texts[i])};
  const NumberSlot& slot = cache.numbers[i];
  return {slot.kind, slot.number, {}};
}

void GridEngine::SetKeptColumns(std::span<const GridColumn> columns) {
  kept_ = 0;
  for (GridColumn c : columns) kept_ |= 1u << static_cast<unsigned>(c);
}

void GridEngine::ReadKeptColumns(std::span<const int32_t> records) {
  if (records.empty()) return;
  for (int c = 0; c < kGridColumnCount; ++c) {
    const auto column = static_cast<GridColumn>(c);
    if (!IsKept(column) || ColumnInfoOf(column).type != ValueType::Text) continue;
    // Result and Type wait for a pass that asks: reading them makes the request work out and keep
    // its status and content type (about 100 bytes a request it would not hold otherwise).
    if (column == GridColumn::HttpResult || column == GridColumn::Type) continue;
    ColumnCache& cache = Cache(column);
    if (!cache.dense) MakeDense(cache);
    for (int32_t r : records) Value(r, column);
  }
}

const GridEngine::ColumnCache& GridEngine::DenseValues(GridColumn column, std::span<const int32_t> records) {
  ColumnCache& cache = Cache(column);
  // Straight to one slot per record: the pass reads the column for all these records.
  if (!cache.dense) MakeDense(cache);
  for (int32_t r : records) Value(r, column);
  return cache;
}

void GridEngine::ReleaseRetiredValues() noexcept {
  for (auto& c : caches_)
    if (c) c->retired.clear();
}

void GridEngine::Compact() {
  if (holes_ != 0) {
    // The new number of each record (-1 for a hole), for the values kept by record.
    std::vector<int32_t> moved(records_.size(), -1);
    for (size_t i = 0, o = 0; i < records_.size(); ++i)
      if (records_[i]) moved[i] = static_cast<int32_t>(o++);
    size_t out = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!records_[i]) {
        for (auto& c : caches_)
          if (c && c->dense && c->text && i < c->texts.size()) c->buffer.Drop(c->texts[i]);
        continue;
      }
      if (out != i) {
        records_[out] = std::move(records_[i]);
        revisions_[out] = revisions_[i];
        if (i < stamps_.size()) stamps_[out] = stamps_[i];
        for (auto& c : caches_) {
          if (!c || !c->dense) continue;
          if (c->text && i < c->texts.size()) c->texts[out] = std::exchange(c->texts[i], TextSlot{});
          if (!c->text && i < c->numbers.size()) c->numbers[out] = c->numbers[i];
        }
      }
      index_.Assign(records_[out].get(), static_cast<int32_t>(out));
      ++out;
    }
    for (auto& c : caches_) {
      if (!c || c->dense) continue;
      std::unordered_map<int32_t, CellValue> renumbered;
      renumbered.reserve(c->sparse.size());
      for (auto& [record, value] : c->sparse)
        if (static_cast<size_t>(record) < moved.size() && moved[static_cast<size_t>(record)] >= 0)
          renumbered.emplace(moved[static_cast<size_t>(record)], std::move(value));
      c->sparse = std::move(renumbered);
    }
    records_.resize(out);
    revisions_.resize(out);
    if (stamps_.size() > out) stamps_.resize(out);
    for (auto& c : caches_)
      if (c && c->dense && (c->text ? c->texts.size() : c->numbers.size()) > out) c->Resize(out);
    holes_ = 0;
  }
  // Texts of changed and removed records are dropped bytes; a buffer mostly of them is packed.
  for (auto& c : caches_)
    if (c && c->dense && c->text && c->buffer.WorthPacking()) c->Pack();
}

bool GridEngine::SortsBefore(int32_t a, int32_t b) {
  const int c = CompareCells(*sortColumn_, Value(a, *sortColumn_), Value(b, *sortColumn_));
  return ascending_ ? c < 0 : c > 0;
}

void GridEngine::SortRecords(std::vector<int32_t>& shown) {
  const GridColumn column = *sortColumn_;
  const ColumnCache& cache = DenseValues(column, shown);  // every key current before the sort
  if (cache.text) {
    const auto textOf = [&](int32_t r) { return cache.buffer.At(cache.texts[static_cast<size_t>(r)]); };
    // Texts sort by their upper-cased bytes, made once into one buffer. Each key carries the 16
    // bytes after the prefix all texts share as two big-endian integers, so most comparisons are
    // two integer compares; equal heads fall back to the rest of the bytes, then to record order.
    std::string upper;
    std::vector<TextKey> keyed;
    keyed.reserve(shown.size());
    size_t total = 0;
    for (int32_t r : shown) total += textOf(r).size();
    upper.reserve(total);
    for (int32_t r : shown) {
      const std::string_view t = textOf(r);
      keyed.push_back({0, 0, static_cast<uint32_t>(upper.size()), static_cast<uint32_t>(t.size()), r});
      for (char c : t) upper.push_back(static_cast<char>(UpperByte(static_cast<unsigned char>(c))));
    }
    size_t common = keyed.empty() ? 0 : keyed.front().length;
    const std::string_view all(upper);
    for (const auto& k : keyed) {
      const std::string_view first = all.substr(keyed.front().offset, common), t = all.substr(k.offset, k.length);
      size_t n = 0;
      while (n < first.size() && n < t.size() && first[n] == t[n]) ++n;
      common = n;
    }
    for (auto& k : keyed) {
      const std::string_view t = all.substr(k.offset, k.length);
      for (size_t i = 0; i < 16; ++i) {
        const uint64_t byte = common + i < t.size() ? static_cast<unsigned char>(t[common + i]) : 0;
        (i < 8 ? k.head0 : k.head1) |= byte << (8 * (7 - i % 8));
      }
    }
    const bool ascending = ascending_;
    const auto before = [&](const TextKey& a, const TextKey& b) {
      int c = a.head0 != b.head0 ? (a.head0 < b.head0 ? -1 : 1) : a.head1 != b.head1 ? (a.head1 < b.head1 ? -1 : 1) : 0;
      if (c == 0) c = all.substr(a.offset, a.length).compare(all.substr(b.offset, b.length));
      if (c != 0) return ascending ? c < 0 : c > 0;
      return a.record < b.record;  // ties keep record order
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), before)) std::sort(keyed.begin(), keyed.end(), before);
    for (size_t i = 0; i < keyed.size(); ++i) shown[i] = keyed[i].record;
    return;
  }
  // Numbers sort as (key, record) pairs: the same order as CompareCells, without its dispatch per
  // comparison. Ties keep record order, as a stable sort would.
  const bool rounded =
      column == GridColumn::ContentLength || column == GridColumn::SeqNO || column == GridColumn::WebPageID;
  std::vector<std::pair<double, int32_t>> keyed;
  keyed.reserve(shown.size());
  for (int32_t r : shown) {
    const NumberSlot& v = cache.numbers[static_cast<size_t>(r)];
    double key = v.kind == CellValue::Null ? -std::numeric_limits<double>::infinity() : v.number;
    if (rounded) key = v.kind == CellValue::Number || v.kind == CellValue::DateTime ? std::round(v.number) : 0.0;
    keyed.emplace_back(ascending_ ? key : -key, r);
  }
  // Rows kept in the order of their sequence numbers need no sort: one pass tells.
  if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) shown[i] = keyed[i].second;
}

void GridEngine::GroupKeyOf(int32_t record, size_t level, std::string& key, double& orderNumber,
                            std::string& orderText) {
  const GridColumn column = grouping_[level];
  const CellView v = Value(record, column);
  orderNumber = 0;
  orderText.clear();
  if (v.kind == CellValue::Text) {
    // Rows group without regard to letter case, as they sort.
    key = SortText(v.text);
    orderText = key;
    if (column == GridColumn::Process && !context_.isAddon) {
      // Processes keep the order in which they were first seen.
      const auto procs = wi::ProcessInfoMgr();
      const int32_t seen = procs ? procs->IndexOfName(std::string(v.text)) : -1;
      orderNumber = seen >= 0 ? seen : std::numeric_limits<double>::max();
    }
    return;
  }
  if (v.kind == CellValue::Null) {
    key.clear();
    orderNumber = -std::numeric_limits<double>::infinity();
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v.number);
  key = buf;
  orderNumber = v.number;
}

bool GridEngine::GroupBefore(const GridGroup& a, double number, const std::string& text) {
  if (a.orderNumber != number) return a.orderNumber < number;
  return CompareUpper(a.orderText, text) < 0;
}

void GridEngine::Place(GridGroup& group, int32_t record) {
  leafOf_[static_cast<size_t>(record)] = &group;
  rowOf_[static_cast<size_t>(record)] = static_cast<int32_t>(group.records.size());
  group.records.push_back(record);
}

void GridEngine::GroupInto(GridGroup& parent, std::vector<int32_t>& records) {
  const size_t level = static_cast<size_t>(parent.level + 1);
  if (level >= grouping_.size()) {
    parent.leaf = true;
    parent.records.reserve(records.size());
    for (int32_t r : records) Place(parent, r);
    return;
  }
  parent.leaf = false;
  std::vector<std::vector<int32_t>> buckets;
  std::unordered_map<GridGroup*, size_t> bucketOf;
  std::string key, text;
  double number = 0;
  for (int32_t r : records) {
    GroupKeyOf(r, level, key, number, text);
    GridGroup*& g = parent.byKey[key];
    if (!g) {
      parent.groups.push_back(std::make_unique<GridGroup>());
      g = parent.groups.back().get();
      g->parent = &parent;
      g->level = static_cast<int32_t>(level);
      g->key = key;
      g->path = parent.path + kPathSeparator + key;
      g->orderNumber = number;
      g->orderText = text;
      bucketOf.emplace(g, buckets.size());
      buckets.emplace_back();
    }
    buckets[bucketOf[g]].push_back(r);
  }
  std::stable_sort(parent.groups.begin(), parent.groups.end(),
                   [](const auto& a, const auto& b) { return GroupBefore(*a, b->orderNumber, b->orderText); });
  for (size_t i = 0; i < parent.groups.size(); ++i) {
    GridGroup& g = *parent.groups[i];
    g.row = static_cast<int32_t>(i);
    GroupInto(g, buckets[bucketOf[&g]]);
  }
}

void GridEngine::Rebuild() {
  ReleaseRetiredValues();
  Compact();
  retired_[1] = std::move(retired_[0]);
  retired_[0] = std::move(root_);
  root_ = std::make_unique<GridGroup>();
  groupTexts_.clear();
  const size_t n = records_.size();
  leafOf_.assign(n, nullptr);
  rowOf_.assign(n, -1);
  std::vector<int32_t> shown;
  shown.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!filter_ || filter_(*this, static_cast<int32_t>(i))) shown.push_back(static_cast<int32_t>(i));
  if (sortColumn_) SortRecords(shown);
  shownCount_ = static_cast<int32_t>(shown.size());
  GroupInto(*root_, shown);
  appendedUpTo_ = static_cast<int32_t>(n);
  ++generation_;
}

bool GridEngine::AppendFlat(std::span<const int32_t> records, IGridAppendObserver* observer) {
  std::vector<int32_t> shown;
  shown.reserve(records.size());
  int32_t last = root_->records.empty() ? -1 : root_->records.back();
  for (int32_t r : records) {
    if (r < 0 || r >= RecordCount() || !records_[static_cast<size_t>(r)]) return false;
    if (leafOf_.size() > static_cast<size_t>(r) && leafOf_[static_cast<size_t>(r)]) return false;
    if (filter_ && !filter_(*this, r)) continue;
    if (sortColumn_ && last >= 0 && SortsBefore(r, last)) return false;
    last = r;
    shown.push_back(r);
  }
  InsertAtEnd(*root_, shown, observer);
  AppendDone(shown.size());
  return true;
}

void GridEngine::InsertAtEnd(GridGroup& group, std::span<const int32_t> records, IGridAppendObserver* observer) {
  if (records.empty()) return;
  if (leafOf_.size() < records_.size()) {
    leafOf_.resize(records_.size(), nullptr);
    rowOf_.resize(records_.size(), -1);
  }
  const auto first = static_cast<int32_t>(group.records.size());
  if (observer) observer->BeforeInsert(group, first, first + static_cast<int32_t>(records.size()) - 1);
  for (int32_t r : records) Place(group, r);
  if (observer) observer->AfterInsert();
}

void GridEngine::AppendDone(size_t shown) {
  shownCount_ += static_cast<int32_t>(shown);
  appendedUpTo_ = std::max(appendedUpTo_, RecordCount());
  ++generation_;
}

bool GridEngine::Append(std::span<const int32_t> records, IGridAppendObserver* observer) {
  ReleaseRetiredValues();
  if (holes_ != 0) return false;
  if (grouping_.empty()) return AppendFlat(records, observer);
  // Dry run: where each record goes, and whether that is at the end of its group.
  struct Planned {
    int32_t record;
    std::vector<std::string> keys;
    std::vector<double> numbers;
    std::vector<std::string> texts;
  };
  std::vector<Planned> plan;
  std::unordered_map<std::string, int32_t> lastRecord;                        // leaf path -> last record planned
  std::unordered_map<std::string, std::pair<double, std::string>> lastGroup;  // parent path -> order
  std::unordered_set<std::string> plannedGroups;
  for (int32_t r : records) {
    if (r < 0 || r >= RecordCount() || !records_[static_cast<size_t>(r)]) return false;
    if (leafOf_.size() > static_cast<size_t>(r) && leafOf_[static_cast<size_t>(r)]) return false;
    if (filter_ && !filter_(*this, r)) continue;
    Planned p{r, {}, {}, {}};
    const GridGroup* at = root_.get();
    std::string path;
    for (size_t level = 0; level < grouping_.size(); ++level) {
      std::string key, text;
      double number = 0;
      GroupKeyOf(r, level, key, number, text);
      const std::string parentPath = path;
      path += kPathSeparator + key;
      const GridGroup* child = nullptr;
      if (at) {
        auto it = at->byKey.find(key);
        if (it != at->byKey.end()) child = it->second;
      }
      if (!child && !plannedGroups.count(path)) {
        // A new group: it must come after every sibling, existing or planned.
        auto last = lastGroup.find(parentPath);
        if (last != lastGroup.end()) {
          GridGroup probe;
          probe.orderNumber = last->second.first;
          probe.orderText = last->second.second;
          if (!GroupBefore(probe, number, text)) return false;
        } else if (at && !at->groups.empty() && !GroupBefore(*at->groups.back(), number, text)) {
          return false;
        }
        lastGroup[parentPath] = {number, text};
        plannedGroups.insert(path);
      }
      at = child;
      p.keys.push_back(std::move(key));
      p.numbers.push_back(number);
      p.texts.push_back(std::move(text));
    }
    if (sortColumn_) {
      int32_t last = -1;
      if (auto it = lastRecord.find(path); it != lastRecord.end()) {
        last = it->second;
      } else if (at && !at->records.empty()) {
        last = at->records.back();
      }
      if (last >= 0 && SortsBefore(r, last)) return false;
    }
    lastRecord[path] = r;
    plan.push_back(std::move(p));
  }
  // Apply: new groups as they are met, then the rows of each group in one insertion.
  std::vector<std::pair<GridGroup*, std::vector<int32_t>>> pending;
  std::unordered_map<GridGroup*, size_t> pendingOf;
  for (auto& p : plan) {
    GridGroup* at = root_.get();
    for (size_t level = 0; level < p.keys.size(); ++level) {
      auto it = at->byKey.find(p.keys[level]);
      if (it == at->byKey.end()) {
        const auto row = static_cast<int32_t>(at->groups.size());
        if (observer) observer->BeforeInsert(*at, row, row);
        auto g = std::make_unique<GridGroup>();
        g->parent = at;
        g->row = row;
        g->level = static_cast<int32_t>(level);
        g->key = p.keys[level];
        g->path = at->path + kPathSeparator + g->key;
        g->orderNumber = p.numbers[level];
        g->orderText = p.texts[level];
        g->leaf = level + 1 == grouping_.size();
        at->leaf = false;
        it = at->byKey.emplace(g->key, g.get()).first;
        at->groups.push_back(std::move(g));
        if (observer) observer->AfterInsert();
      }
      at = it->second;
    }
    auto [slot, fresh] = pendingOf.emplace(at, pending.size());
    if (fresh) pending.emplace_back(at, std::vector<int32_t>{});
    pending[slot->second].second.push_back(p.record);
  }
  for (auto& [group, recs] : pending) InsertAtEnd(*group, recs, observer);
  AppendDone(plan.size());
  return true;
}

std::optional<GridEngine::Position> GridEngine::PositionOf(int32_t record) const {
  if (record < 0 || static_cast<size_t>(record) >= leafOf_.size() || !leafOf_[static_cast<size_t>(record)])
    return std::nullopt;
  return Position{leafOf_[static_cast<size_t>(record)], rowOf_[static_cast<size_t>(record)]};
}

int32_t GridEngine::FirstShownRecord() const {
  const GridGroup* g = root_.get();
  while (!g->leaf) {
    if (g->groups.empty()) return -1;
    g = g->groups.front().get();
  }
  return g->records.empty() ? -1 : g->records.front();
}

std::vector<int32_t> GridEngine::ShownRecords() const {
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(shownCount_));
  for (size_t i = 0; i < leafOf_.size(); ++i)
    if (leafOf_[i]) out.push_back(static_cast<int32_t>(i));
  return out;
}

const GridGroup* GridEngine::FindGroup(const std::string& path) const {
  const GridGroup* g = root_.get();
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] != kPathSeparator) return nullptr;
    const size_t next = path.find(kPathSeparator, at + 1);
    const std::string key = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    auto it = g->byKey.find(key);
    if (it == g->byKey.end()) return nullptr;
    g = it->second;
    at = next == std::string::npos ? path.size() : next;
  }
  return g;
}

void GridEngine::SetExpanded(const std::string& path, bool expanded) {
  if (expanded)
    expanded_.insert(path);
  else
    expanded_.erase(path);
}

void GridEngine::ExpandAll() {
  std::vector<const GridGroup*> todo{root_.get()};
  while (!todo.empty()) {
    const GridGroup* g = todo.back();
    todo.pop_back();
    for (const auto& c : g->groups) {
      expanded_.insert(c->path);
      todo.push_back(c.get());
    }
  }
}

void GridEngine::CollapseAll() { expanded_.clear(); }

GroupFigures GridEngine::FiguresOf(const GridGroup& group) const {
  GroupFigures f;
  std::vector<const GridGroup*> todo{&group};
  while (!todo.empty()) {
    const GridGroup* g = todo.back();
    todo.pop_back();
    for (const auto& c : g->groups) todo.push_back(c.get());
    for (int32_t r : g->records) {
      ++f.count;
      f.sent += static_cast<int64_t>(Value(r, GridColumn::Sent).number);
      f.received += static_cast<int64_t>(Value(r, GridColumn::Received).number);
      const auto tick = static_cast<uint32_t>(Value(r, GridColumn::StartTick).number);
      if (!f.minStartTick || tick < *f.minStartTick) f.minStartTick = tick;
      const CellView start = Value(r, GridColumn::TimeStart);
      if (start.number > 0 && (!f.minTimeStart || start.number < *f.minTimeStart)) f.minTimeStart = start.number;
      f.maxTimeEnd = std::max(f.maxTimeEnd, Value(r, GridColumn::TimeEnd).number);
    }
  }
  return f;
}

std::string GridEngine::GroupText(const GridGroup& group) const {
  if (group.level < 0) return {};
  auto& cached = groupTexts_[&group];
  if (cached.generation == generation_) return cached.text;
  const GridGroup* first = &group;
  while (!first->leaf && !first->groups.empty()) first = first->groups.front().get();
  const GridColumn column = grouping_[static_cast<size_t>(group.level)];
  std::string value;
  if (!first->records.empty()) {
    const int32_t r = first->records.front();
    if (auto request = RequestAt(r)) value = CellDisplayText(*request, column, Value(r, column), TextContext());
  }
  cached.text = GroupRowText(column, value, FiguresOf(group), context_.baseTick);
  cached.generation = generation_;
  return cached.text;
}

size_t GridEngine::MemoryPerRecord() const {
  size_t bytes = sizeof(Ref<wi::IwiRequest>) + sizeof(void*) /* revision counter */ + sizeof(GridGroup*) + sizeof(int32_t) + sizeof(int32_t) +
                 // the hash index: node, key and value, and a bucket
                 sizeof(void*) * 2 + sizeof(int32_t) + sizeof(void*) + sizeof(void*) + sizeof(Stamp);
  if (records_.empty()) return bytes;
  for (const auto& c : caches_) {
    if (!c) continue;
    size_t heap = 0;
    auto count = [&](const CellValue& v) {
      if (v.text.capacity() > 15) heap += v.text.capacity() + 1;
    };
    if (c->dense) {
      heap += c->text ? c->texts.BlockBytes() + c->buffer.Bytes() : c->numbers.BlockBytes();
    } else {
      // a node (link, key, value), a bucket
      for (const auto& [record, v] : c->sparse) count(v);
      heap += c->sparse.size() * (sizeof(void*) * 3 + sizeof(CellValue));
    }
    bytes += heap / records_.size();
  }
  return bytes;
}

}  // namespace cv
