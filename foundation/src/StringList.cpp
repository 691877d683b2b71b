/*
 * Keeps an ordered list of text lines, each with an untyped object pointer, plus optional sorting
 * under a duplicate policy, name=value lookup, line and delimited text conversion, and stream and
 * file load and save. Every mutator calls Changing before and Changed after its change; while
 * BeginUpdate nesting is open both are held back, and the outermost BeginUpdate and EndUpdate fire
 * them once. Bulk replacements fill a scratch list with the same settings and swap its items in
 * only when filling succeeds. TvxStringList wraps a TStringList, owned or borrowed, behind a
 * Variant-keyed interface, a persist record and name and value iterators.
 */
#include "vx/StringList.h"

#include <algorithm>
#include <climits>

#include "StringListImpl.h"
#include "vx/CaseFold.h"
#include "vx/FileStreams.h"
#include "vx/StreamAdapters.h"
#include "vx/StringUtil.h"

namespace vx {

namespace {

// verbatim: the class is named TvxStringListList in this message only.
constexpr const char* kUnknownVersion =
    "vxStringList.TvxStringListList.ReadObject: unknown IStringList stream version: %d";

// Blanks and control characters end unquoted items of delimited text.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

// Quoting is needed for the quote or delimiter character, any blank or control character, or DEL;
// an empty string never needs it, so it is written bare.
bool NeedsQuotes(std::string_view s, char delimiter, char quote) noexcept {
  return std::any_of(s.begin(), s.end(), [&](char c) {
    return c == quote || c == delimiter || IsBlank(c) || static_cast<unsigned char>(c) == 0x7F;
  });
}

std::string DelimitedText(const std::vector<TStringList::Item>& items, char delimiter, char quote) {
  // A lone empty line must not read back as no line at all.
  if (items.size() == 1 && items[0].Text.empty()) return std::string(2, quote);
  // Quote characters inside a quoted item are doubled: items a and b"c with ',' and '"' give
  // a,"b""c". An empty list gives an empty string.
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += delimiter;
    const std::string& s = items[i].Text;
    if (!NeedsQuotes(s, delimiter, quote)) {
      out += s;
      continue;
    }
    out += quote;
    for (char c : s) {
      if (c == quote) out += quote;
      out += c;
    }
    out += quote;
  }
  return out;
}

// The items of delimited text, by the rules of TStringList::SetDelimitedText.
std::vector<std::string> ParseDelimited(std::string_view text, char delimiter, char quote) {
  // Leading blanks are skipped, so all-blank text yields no items. Outside quotes an item ends at
  // the delimiter or at a blank, so "a b" and "a , b" both give a and b.
  std::vector<std::string> items;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  if (i == text.size()) return items;
  for (;;) {
    std::string item;
    while (i < text.size()) {
      const char c = text[i];
      // An unterminated quoted section runs to the end of the text.
      if (c == quote) {
        // A quoted section: runs to the next single quote; a doubled one stands for one.
        for (++i; i < text.size(); ++i) {
          if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
              item += quote;
              ++i;
              continue;
            }
            ++i;
            break;
          }
          item += text[i];
        }
        // After the closing quote the same item goes on, so a"b,c"d reads as the single item
        // ab,cd.
        continue;
      }
      if (c == delimiter || IsBlank(c)) break;
      item += c;
      ++i;
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (i == text.size()) break;
    // Anything other than the delimiter here starts the next item, because a blank already ended
    // this one.
    if (text[i] == delimiter) {
      ++i;
      skipBlanks();
      if (i == text.size()) {
        // For example a, gives the items a and an empty one.
        items.emplace_back();  // a delimiter at the end closes an empty item
        break;
      }
    }
  }
  return items;
}

// Lines of text ending at CR, LF or CR LF.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  // A CR LF pair is one break, and a final break adds no empty line: "a\r\n\r\nb" gives a, an
  // empty line and b; empty text gives no lines.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    f(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

// Runs f between BeginUpdate and EndUpdate of the list, ending the update also on error.
template <class F>
void InUpdate(TStringList& list, F&& f) {
  list.BeginUpdate();
  try {
    f();
  } catch (...) {
    // An EndUpdate failure during unwinding is traced and dropped so the first exception is the
    // one that propagates.
    try {
      list.EndUpdate();
    } catch (...) {
      TraceException("vxStringList.TStringList.EndUpdate");
    }
    throw;
  }
  list.EndUpdate();
}

}  // namespace

// ---- TStringList --------------------------------------------------------------------------------

TStringList::TStringList(const TStringList& other) : items_(other.items_) { CopySettings(other); }

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    items_ = other.items_;
    CopySettings(other);
  }
  return *this;
}

// Only these six settings are copied; on assignment the target keeps its own update nesting and
// change handlers.
void TStringList::CopySettings(const TStringList& other) noexcept {
  nameValueSeparator_ = other.nameValueSeparator_;
  delimiter_ = other.delimiter_;
  quoteChar_ = other.quoteChar_;
  caseSensitive_ = other.caseSensitive_;
  sorted_ = other.sorted_;
  duplicates_ = other.duplicates_;
}

void TStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

void TStringList::CheckNotSorted() const {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
}

void TStringList::RaiseDuplicate() const { throw EStringListError("String list does not allow duplicates"); }

void TStringList::Changing() {
  // Suppressed while an update is open; BeginUpdate has already fired Changing for the whole
  // batch.
  if (updateCount_ == 0 && onChanging_) onChanging_(*this);
}

void TStringList::Changed() {
  if (updateCount_ == 0 && onChange_) onChange_(*this);
}

template <class Fill>
void TStringList::Rebuild(bool keepItems, Fill&& fill) {
  // The scratch list carries this list's settings, so lines added by fill obey the same sorting
  // and duplicate rules.
  TStringList work;
  work.CopySettings(*this);
  if (keepItems) work.items_ = items_;
  fill(work);
  // Changing fires only after fill has succeeded; a throwing fill leaves items and observers
  // untouched.
  Changing();
  items_.swap(work.items_);
  Changed();
}

const std::string& TStringList::Get(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].Text;
}

void* TStringList::GetObject(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].Object;
}

void TStringList::Put(int32_t index, std::string_view s) {
  // Refused on a sorted list because new text could break the order that binary search relies on.
  CheckNotSorted();
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].Text = s;
  Changed();
}

void TStringList::PutObject(int32_t index, void* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].Object = object;
  Changed();
}

void TStringList::InsertItem(int32_t index, Item item) {
  // Counts are capped at INT32_MAX because indices are int32_t; the index itself is checked by
  // callers.
  if (GetCount() == INT32_MAX) throw EStringListError(Format("List capacity out of bounds (%d)", GetCount()));
  Changing();
  items_.insert(items_.begin() + index, std::move(item));
  Changed();
}

int32_t TStringList::AddObject(std::string_view s, void* object) {
  int32_t index = GetCount();
  // Find returns the lower bound; dupIgnore hands back the existing index without adding, dupError
  // throws. With dupAccept, adding b to a,b,b,c finds index 1 but inserts at UpperBound 3, after
  // the equal lines.
  if (sorted_) {
    const SearchResult r = Find(s);
    index = static_cast<int32_t>(r.Index);
    if (r.Found) {
      switch (duplicates_) {
        case dupIgnore: return index;
        case dupError: RaiseDuplicate();
        case dupAccept: index = UpperBound(s); break;
      }
    }
  }
  InsertItem(index, Item{std::string(s), object});
  return index;
}

void TStringList::InsertObject(int32_t index, std::string_view s, void* object) {
  CheckNotSorted();
  // Unlike CheckIndex, index may equal the count, which appends.
  if (index < 0 || index > GetCount()) throw EStringListError(Format("List index out of bounds (%d)", index));
  InsertItem(index, Item{std::string(s), object});
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

bool TStringList::CheckReorder(int32_t index1, int32_t index2) const {
  // Both indices are checked before the equality test, and an equal pair returns false before the
  // sorted check, so a no-op reorder is allowed on a sorted list.
  CheckIndex(index1);
  CheckIndex(index2);
  if (index1 == index2) return false;
  CheckNotSorted();
  return true;
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
  if (!CheckReorder(index1, index2)) return;
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

void TStringList::Move(int32_t curIndex, int32_t newIndex) {
  // Every check comes before the line is taken out, so a refused move changes nothing.
  if (!CheckReorder(curIndex, newIndex)) return;
  Changing();
  Item item = std::move(items_[static_cast<size_t>(curIndex)]);
  // Removal comes first, so newIndex is the final position: a,b,c with Move(0, 2) becomes b,c then
  // b,c,a.
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, std::move(item));
  Changed();
}

void TStringList::AddStrings(const TStringList& strings) {
  // Lines are appended through AddObject, so a sorted list places them and applies its duplicate
  // policy.
  const std::vector<Item> source = strings.items_;  // strings may be this list
  Rebuild(/*keepItems=*/true, [&](TStringList& work) {
    for (const Item& item : source) work.AddObject(item.Text, item.Object);
  });
}

void TStringList::Assign(const TStringList& strings) {
  if (this == &strings) return;
  // Lines are added under this list's own sorting and duplicate settings; only the separator,
  // quote and delimiter are then taken over from the source.
  Rebuild(/*keepItems=*/false, [&](TStringList& work) {
    for (const Item& item : strings.items_) work.AddObject(item.Text, item.Object);
  });
  nameValueSeparator_ = strings.nameValueSeparator_;
  quoteChar_ = strings.quoteChar_;
  delimiter_ = strings.delimiter_;
}

void TStringList::AssignLines(std::span<const std::string> lines) {
  // Each line passes through Add, so sorting and the duplicate policy apply, and a throw leaves
  // the list as it was.
  Rebuild(/*keepItems=*/false, [&](TStringList& work) {
    work.items_.reserve(lines.size());
    for (const std::string& s : lines) work.Add(s);
  });
}

bool TStringList::Equals(const TStringList& strings) const {
  // Texts only, compared exactly and with lengths matched; objects, settings and case sensitivity
  // are ignored.
  return std::equal(items_.begin(), items_.end(), strings.items_.begin(), strings.items_.end(),
                    [](const Item& a, const Item& b) { return a.Text == b.Text; });
}

// ---- Search ----

int32_t TStringList::CompareStrings(std::string_view s1, std::string_view s2) const noexcept {
  // The third argument asks for case-insensitive comparison, the inverse of caseSensitive_.
  return CompareAnsi(s1, s2, !caseSensitive_);
}

SearchResult TStringList::Find(std::string_view s) const {
  // Binary search that assumes items ordered by CompareStrings. Index is the first position not
  // less than s, which is also where s would be inserted when it is absent.
  const auto it = std::partition_point(items_.begin(), items_.end(),
                                       [&](const Item& item) { return CompareStrings(item.Text, s) < 0; });
  const bool found = it != items_.end() && CompareStrings(it->Text, s) == 0;
  return {found, it - items_.begin()};
}

int32_t TStringList::UpperBound(std::string_view s) const {
  // The position just past the last line equal to s.
  const auto it = std::partition_point(items_.begin(), items_.end(),
                                       [&](const Item& item) { return CompareStrings(item.Text, s) <= 0; });
  return static_cast<int32_t>(it - items_.begin());
}

int32_t TStringList::IndexOf(std::string_view s) const {
  // On a sorted list this finds the first equal line by binary search; otherwise a linear scan
  // returns the first match.
  if (sorted_) {
    const SearchResult r = Find(s);
    return r.Found ? static_cast<int32_t>(r.Index) : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (CompareStrings(items_[i].Text, s) == 0) return static_cast<int32_t>(i);
  return -1;
}

int32_t TStringList::NameIndex(std::string_view name) const {
  // Always linear, since ordering by whole line does not order names. Lines without the separator
  // never match; the name follows the case setting, so A matches a=1 when case-insensitive.
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i].Text;
    const size_t p = s.find(nameValueSeparator_);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TStringList::IndexOfName(std::string_view name) const { return NameIndex(name); }

int32_t TStringList::IndexOfObject(const void* object) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Object == object) return static_cast<int32_t>(i);
  return -1;
}

// ---- Names and values ----

std::string TStringList::GetName(int32_t index) const {
  const std::string& s = Get(index);
  const size_t p = s.find(nameValueSeparator_);
  // A line without the separator has an empty name.
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::GetValue(std::string_view name) const {
  // A missing name gives an empty string, the same as an empty value; the value is everything
  // after the first separator.
  const int32_t i = NameIndex(name);
  if (i < 0) return {};
  const std::string& s = items_[static_cast<size_t>(i)].Text;
  return s.substr(s.find(nameValueSeparator_) + 1);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int32_t i = NameIndex(name);
  // An empty value removes the line, so no name is ever stored with an empty value.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line(name);
  line += nameValueSeparator_;
  line += value;
  // A sorted list goes through ReplaceSorted because Put refuses sorted lists.
  if (i < 0)
    Add(line);
  else if (sorted_)
    ReplaceSorted(i, std::move(line));
  else
    Put(i, line);
}

void TStringList::ReplaceSorted(int32_t index, std::string s) {
  Item& current = items_[static_cast<size_t>(index)];
  // The caller passes a valid index from NameIndex. A new line that compares equal to the old one
  // keeps its place and only its text changes.
  if (CompareStrings(current.Text, s) == 0) {  // it sorts as before: stays where it is
    Changing();
    current.Text = std::move(s);
    Changed();
    return;
  }
  // The old line is still in the list here, but it compares unequal to s, so it cannot count as a
  // duplicate.
  const bool present = Find(s).Found;
  if (present && duplicates_ == dupError) RaiseDuplicate();
  // Under dupIgnore the old line is dropped, and the equal line already present remains.
  if (present && duplicates_ == dupIgnore) {
    Delete(index);  // the equal line that is already there stands for it
    return;
  }
  Changing();
  Item item{std::move(s), current.Object};
  items_.erase(items_.begin() + index);
  // The line keeps its object; with a duplicate present under dupAccept it goes after the equal
  // lines, otherwise at the insertion point Find gives.
  const int32_t to = present ? UpperBound(item.Text) : static_cast<int32_t>(Find(item.Text).Index);
  items_.insert(items_.begin() + to, std::move(item));
  Changed();
}

std::string TStringList::GetValueFromIndex(int32_t index) const {
  const std::string& s = Get(index);
  const size_t p = s.find(nameValueSeparator_);
  const size_t start = (p == std::string::npos ? 0 : p) + 1;
  // A separator in the last position makes start equal to the size, giving an empty value.
  return start < s.size() ? s.substr(start) : std::string();
}

void TStringList::SetValueFromIndex(int32_t index, std::string_view value) {
  // An empty value deletes the line, like SetValue. Put refuses a sorted list.
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string line = GetName(index);
  line += nameValueSeparator_;
  line += value;
  Put(index, line);
}

// ---- Text ----

std::string TStringList::GetTextStr() const {
  // Every line, the last one included, is followed by kLineBreak; the exact size is summed first
  // so the string grows once.
  size_t size = 0;
  for (const Item& item : items_) size += item.Text.size() + kLineBreak.size();
  std::string out;
  out.reserve(size);
  for (const Item& item : items_) {
    out += item.Text;
    out += kLineBreak;
  }
  return out;
}

void TStringList::SetTextStr(std::string_view text) {
  // Lines pass through Add, so sorting and duplicates apply, and a failing parse leaves the items
  // untouched.
  Rebuild(/*keepItems=*/false,
          [&](TStringList& work) { ForEachLine(text, [&](std::string_view line) { work.Add(line); }); });
}

std::string TStringList::GetDelimitedText() const { return DelimitedText(items_, delimiter_, quoteChar_); }

void TStringList::SetDelimitedText(std::string_view text) { AssignLines(ParseDelimited(text, delimiter_, quoteChar_)); }

// Comma text always uses ',' and '"', whatever the list's delimiter and quote settings.
std::string TStringList::GetCommaText() const { return DelimitedText(items_, ',', '"'); }

void TStringList::SetCommaText(std::string_view text) { AssignLines(ParseDelimited(text, ',', '"')); }

// ---- Settings and sorting ----

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  caseSensitive_ = value;
  // A sorted list must be reordered under the new comparison or binary search fails; lines that
  // now compare equal are kept.
  if (sorted_) SortItems([this](const std::string& a, const std::string& b) { return CompareStrings(a, b); });
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  // Sorting comes before the flag is set, so a throwing sort leaves the list unsorted. Existing
  // duplicates stay; turning sorting off keeps the current order.
  if (value) SortItems([this](const std::string& a, const std::string& b) { return CompareStrings(a, b); });
  sorted_ = value;
}

void TStringList::SetCapacity(int32_t value) {
  if (value < GetCount()) throw EStringListError(Format("List capacity out of bounds (%d)", value));
  // shrink_to_fit is only a request, so the following reserve fixes the capacity at no less than
  // value.
  if (static_cast<size_t>(value) < items_.capacity()) items_.shrink_to_fit();
  items_.reserve(static_cast<size_t>(value));
}

void TStringList::SortItems(const TStringListCompare& compare) {
  if (items_.size() < 2) return;
  // Sorted on a copy, so a comparison that raises leaves the list as it was.
  std::vector<Item> work = items_;
  QuickSort(std::span<Item>(work), [&](const Item& a, const Item& pivot) { return compare(a.Text, pivot.Text); });
  Changing();
  items_.swap(work);
  Changed();
}

void TStringList::Sort() {
  // A sorted list is already in this order, so nothing is done.
  if (!sorted_) SortItems([this](const std::string& a, const std::string& b) { return CompareStrings(a, b); });
}

void TStringList::CustomSort(const TStringListCompare& compare) {
  // A custom order would break the binary search a sorted list depends on, so sorted lists refuse
  // it.
  if (!compare) throw EvxValidation(fault::IsNil("vxStringList.TStringList.CustomSort", "Compare"));
  CheckNotSorted();
  SortItems(compare);
}

// ---- Updates ----

void TStringList::BeginUpdate() {
  // Changing fires only when the outermost update opens; extra EndUpdate calls are ignored, and
  // Changed fires at zero whether or not anything changed.
  if (updateCount_ == 0) Changing();
  ++updateCount_;
}

void TStringList::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

// ---- Streams and files ----

void TStringList::LoadFromStream(TStream& stream) {
  constexpr int32_t kStep = 65536;
  std::string text;
  // The stream is read in 64 KiB steps until Read returns zero or less; the unused tail of each
  // step is cut off before the whole text is split into lines.
  for (size_t used = 0;; used = text.size()) {
    text.resize(used + kStep);
    const int32_t n = stream.Read(text.data() + used, kStep);
    text.resize(used + static_cast<size_t>(std::max(n, 0)));
    if (n <= 0) break;
  }
  SetTextStr(text);
}

void TStringList::SaveToStream(TStream& stream) const {
  const std::string text = GetTextStr();
  // Chunks of at most 2^30 bytes keep each length within WriteBuffer's int32_t parameter.
  constexpr size_t kStep = size_t{1} << 30;
  for (size_t pos = 0; pos < text.size(); pos += kStep)
    stream.WriteBuffer(text.data() + pos, static_cast<int32_t>(std::min(kStep, text.size() - pos)));
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStringList::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TvxStringList ------------------------------------------------------------------------------

TvxStringListBase::TvxStringListBase(TStringList* strings, bool ownsList) : list_(strings) {
  // list_ points at strings either way; only with ownsList does owned_ take it, and only after the
  // nil check has passed.
  ValidateNotNil(strings, "vxStringList.TvxStringList.Create", "Strings");
  if (ownsList) owned_.reset(strings);
}

TvxStringListBase::TvxStringListBase(std::unique_ptr<TStringList> strings) : list_(strings.get()) {
  // This overload always owns its list.
  ValidateNotNil(list_, "vxStringList.TvxStringList.Create", "Strings");
  owned_ = std::move(strings);
}

TvxStringList::TvxStringList(TStringList* strings, bool ownsList) : TvxStringListBase(strings, ownsList) {}

TvxStringList::TvxStringList() : TvxStringListBase(std::make_unique<TStringList>()) {}

// The text goes through Put, so it is refused on a sorted list.
void TvxStringList::SetItem(int32_t index, const Variant& value) { List().Put(index, VarToAnsi(value)); }

// A missing key and an empty value both come back as an empty string.
Variant TvxStringList::Get(const Variant& key) { return Variant(List().GetValue(VarToAnsi(key))); }

// An empty value removes the key.
void TvxStringList::Put(const Variant& key, const Variant& value) { List().SetValue(VarToAnsi(key), VarToAnsi(value)); }

bool TvxStringList::HasKey(const Variant& key) { return List().IndexOfName(VarToAnsi(key)) >= 0; }

std::vector<Variant> TvxStringList::GetKeys() {
  std::vector<Variant> keys;
  keys.reserve(static_cast<size_t>(GetCount()));
  // One key per line, so lines without the separator give empty keys and repeated names repeat.
  for (int32_t i = 0; i < GetCount(); ++i) keys.emplace_back(List().GetName(i));
  return keys;
}

void TvxStringList::SetValueFromIndex(int32_t index, std::string_view value) {
  // A negative index is refused here with its own message before the list checks it.
  ValidateFmt(index >= 0, "vxStringList.TvxStringList.Internal_SetValueFromIndex: Index is %d", index);
  List().SetValueFromIndex(index, value);
}

bool TvxStringList::Equals(IStringList* strings) {
  ValidateNotNil(strings, "vxStringList.TvxStringList.Equals", "Strings");
  return List().Equals(strings->GetStrings());
}

void TvxStringList::LoadFromStream(IInputStream* stream) {
  ValidateNotNil(stream, "vxStringList.TvxStringList.LoadFromStream", "Stream");
  List().LoadFromStream(*NewPlatformInStream(Ref<IInputStream>(stream)));
}

void TvxStringList::SaveToStream(IOutputStream* stream) {
  ValidateNotNil(stream, "vxStringList.TvxStringList.SaveToStream", "Stream");
  List().SaveToStream(*NewPlatformOutStream(Ref<IOutputStream>(stream)));
}

namespace {
// Lets the list's sort compare two lines through an IStringCompare.
struct TCompareHelper {
  // Not owned; it must stay valid for the duration of the CustomSort call.
  IStringCompare* compare;
  int32_t operator()(const std::string& s1, const std::string& s2) const { return compare->Compare(s1, s2); }
};
}  // namespace

void TvxStringList::CustomSort(IStringCompare* compare) {
  ValidateNotNil(compare, "vxStringList.TvxStringList.CustomSort", "Compare");
  List().CustomSort(TCompareHelper{compare});
}

std::vector<std::string> TvxStringList::ToArray() {
  std::vector<std::string> lines;
  lines.reserve(List().Items().size());
  for (const TStringList::Item& item : List().Items()) lines.push_back(item.Text);
  return lines;
}

void TvxStringList::AssignArray(std::span<const std::string> items) { List().AssignLines(items); }

void TvxStringList::AssignStrings(std::initializer_list<std::string_view> items) {
  const std::vector<std::string> lines(items.begin(), items.end());
  List().AssignLines(lines);
}

void TvxStringList::AssignList(IStringList* value) {
  // A null list clears this one, whereas NewStringList refuses null.
  if (!value)
    List().Clear();
  else
    List().Assign(value->GetStrings());
}

void TvxStringList::CopyTo(IStringList* dest) {
  ValidateNotNil(dest, "vxStringList.TvxStringList.CopyTo", "Value");
  dest->Assign(List());
}

void TvxStringList::CopyTo(std::span<std::string> dest) {
  // The destination may be longer; its extra elements are left unchanged.
  Validate(dest.size() >= List().Items().size(),
           "vxStringList.TvxStringList.CopyTo: string list has more elements than destination array");
  for (size_t i = 0; i < List().Items().size(); ++i) dest[i] = List().Items()[i].Text;
}

void TvxStringList::KeepParts(bool keepNames) {
  // Lines are split at their first '='; lines without one stay whole. Sorting is switched off
  // because Put refuses sorted lists, and turning it back on re-sorts the edited lines; the catch
  // restores it on failure too. The update makes observers see one Changing and Changed pair.
  TStringList& list = List();
  const bool sorted = list.GetSorted();
  InUpdate(list, [&] {
    list.SetSorted(false);
    try {
      for (int32_t i = 0; i < list.GetCount(); ++i) {
        const std::string& s = list.Get(i);
        const size_t p = s.find('=');
        if (p != std::string::npos) list.Put(i, keepNames ? s.substr(0, p) : s.substr(p + 1));
      }
    } catch (...) {
      list.SetSorted(sorted);
      throw;
    }
    list.SetSorted(sorted);
  });
}

void TvxStringList::KeepNames() { KeepParts(/*keepNames=*/true); }

void TvxStringList::KeepValues() { KeepParts(/*keepNames=*/false); }

Ref<IStringList> TvxStringList::Clone() {
  Ref<TvxStringList> copy = MakeRef<TvxStringList>();
  // Copy assignment brings over the lines, their objects and the six settings.
  copy->List() = List();
  return copy;
}

Ref<IStringList> TvxStringList::GetNames() {
  // Works on a clone, so this list is left as it is.
  Ref<IStringList> copy = Clone();
  copy->KeepNames();
  return copy;
}

Ref<IStringList> TvxStringList::GetValues() {
  Ref<IStringList> copy = Clone();
  copy->KeepValues();
  return copy;
}

std::string TvxStringList::Join(std::string_view separator, bool skipEmpty) {
  return JoinStringArray(ToArray(), separator, skipEmpty);
}

std::string TvxStringList::JoinQuoted(std::string_view separator, bool skipEmpty, std::string_view escapedQuote,
                                      std::string_view quote, std::string_view openQuote) {
  // The quote arguments are passed in the order openQuote, quote, escapedQuote, not in this
  // method's own order.
  return JoinStringArray(ToArray(), separator, skipEmpty, openQuote, quote, escapedQuote);
}

Ref<IIterator> TvxStringList::GetNameIterator() { return MakeRef<TStringNameIterator>(Ref<IStringList>(this)); }

Ref<IIterator> TvxStringList::GetValueIterator() { return MakeRef<TStringValueIterator>(Ref<IStringList>(this)); }

// ---- Record -------------------------------------------------------------------------------------
//
// The record after the persist name (untagged, but strings and variants keep their tags):
//   version   variant, the byte 0 (06 00)
//   count     LongInt
//   lines     count 8-bit strings
//   flags     byte: 1 Duplicates is not Ignore, 2 CaseSensitive, 4 Sorted, 8 Delimiter is not ',',
//             16 QuoteChar is not '"', 32 NameValueSeparator is not '='
//   then, as the flags announce: Duplicates (ShortInt), Delimiter, QuoteChar, NameValueSeparator
//   (one character each), in this order.
// Objects attached to lines are not written. An older record is a string variant holding the text.

namespace {
// Each bit marks a setting that differs from its default; default values are left out of the
// record.
enum : uint8_t {
  kFlagDuplicates = 1,
  kFlagCaseSensitive = 2,
  kFlagSorted = 4,
  kFlagDelimiter = 8,
  kFlagQuoteChar = 16,
  kFlagSeparator = 32,
};
}  // namespace

void TvxStringList::WriteObject(ITypedOutputStream& stream) {
  const TStringList& list = List();
  stream.WriteVariant(Variant(uint8_t{0}));
  stream.WriteLongInt(list.GetCount());
  for (const TStringList::Item& item : list.Items()) stream.WriteString(item.Text);
  uint8_t flags = 0;
  // A sorted, case-sensitive list with ';' as delimiter gets flags 2 | 4 | 8 = 14, followed by the
  // single character ';'.
  if (list.GetDuplicates() != dupIgnore) flags |= kFlagDuplicates;
  if (list.GetCaseSensitive()) flags |= kFlagCaseSensitive;
  if (list.GetSorted()) flags |= kFlagSorted;
  if (list.GetDelimiter() != ',') flags |= kFlagDelimiter;
  if (list.GetQuoteChar() != '"') flags |= kFlagQuoteChar;
  if (list.GetNameValueSeparator() != '=') flags |= kFlagSeparator;
  stream.WriteByte(flags);
  if (flags & kFlagDuplicates) stream.WriteShortInt(static_cast<int8_t>(list.GetDuplicates()));
  if (flags & kFlagDelimiter) stream.WriteChar(list.GetDelimiter());
  if (flags & kFlagQuoteChar) stream.WriteChar(list.GetQuoteChar());
  if (flags & kFlagSeparator) stream.WriteChar(list.GetNameValueSeparator());
}

void TvxStringList::ReadObject(ITypedInputStream& stream) {
  TStringList& list = List();
  const Variant version = stream.ReadVariant();
  // Lines are added with sorting off, so a sorted list read into neither drops nor refuses any;
  // the record's settings (or, for the older record, the list's own) apply afterwards.
  if (version.IsString()) {
    const bool sorted = list.GetSorted();
    InUpdate(list, [&] {
      list.SetSorted(false);
      list.SetTextStr(VarToAnsi(version));
      list.SetSorted(sorted);
    });
    return;
  }
  // Only the low byte of the version takes part in the check.
  const int64_t versionByte = VarToInt64(version) & 0xFF;
  ValidateFmt(versionByte == 0, kUnknownVersion, versionByte);
  const int32_t count = stream.ReadLongInt();
  if (count < 0) Validate(false, fault::IsNegative("vxStringList.TvxStringList.ReadObject", "Count"));
  // The whole record is read before the list changes. No room is reserved from the count: it is
  // outside input, the lines that follow are not.
  std::vector<std::string> lines;
  for (int32_t i = 0; i < count; ++i) lines.push_back(stream.ReadString());
  const uint8_t flags = stream.ReadByte();
  auto duplicates = dupIgnore;
  if (flags & kFlagDuplicates) {
    const int8_t d = stream.ReadShortInt();
    // Only 0, 1 and 2 are accepted as a duplicates policy.
    if (d < 0 || d > 2) Validate(false, fault::IsInvalid("vxStringList.TvxStringList.ReadObject", "Duplicates"));
    duplicates = static_cast<TDuplicates>(d);
  }
  const char delimiter = flags & kFlagDelimiter ? stream.ReadChar() : ',';
  const char quoteChar = flags & kFlagQuoteChar ? stream.ReadChar() : '"';
  const char separator = flags & kFlagSeparator ? stream.ReadChar() : '=';
  // Case sensitivity and the duplicates policy are set before sorting is turned back on, so the
  // final sort uses the record's comparison; duplicates read in stay.
  InUpdate(list, [&] {
    list.SetSorted(false);
    list.AssignLines(lines);
    list.SetDuplicates(duplicates);
    list.SetCaseSensitive((flags & kFlagCaseSensitive) != 0);
    list.SetDelimiter(delimiter);
    list.SetQuoteChar(quoteChar);
    list.SetNameValueSeparator(separator);
    list.SetSorted((flags & kFlagSorted) != 0);
  });
}

// ---- Iterators ----------------------------------------------------------------------------------

TStringNameIterator::TStringNameIterator(Ref<IStringList> list) : list_(std::move(list)) {
  ValidateNotNil(list_, "vxStringList.TStringNameIterator.Create", "List");
  // A null list_ marks the end, so an empty list starts out already finished.
  if (list_->GetCount() == 0) list_ = nullptr;
}

void TStringNameIterator::Next() {
  if (!list_) Validate(false, fault::IteratorAtEof("vxStringList.TStringNameIterator.Next"));
  // Advancing past the last line drops the list, which puts the iterator at its end.
  if (++index_ >= list_->GetCount()) list_ = nullptr;
}

Variant TStringNameIterator::Value() {
  if (!list_) Validate(false, fault::IteratorAtEof(ValueWhere()));
  return Variant(ItemAt(index_));
}

std::string TStringNameIterator::ItemAt(int32_t index) {
  // After ReadObject the stored items are returned whole; otherwise names come from the live list.
  return storedItems_ ? list_->Get(index) : list_->GetName(index);
}

std::string TStringValueIterator::ItemAt(int32_t index) {
  // Reads values where the name iterator reads names.
  return storedItems_ ? list_->Get(index) : list_->GetValueFromIndex(index);
}

void TStringNameIterator::WriteObject(ITypedOutputStream& stream) {
  // Only the items from the current position on are written, already turned into names or values,
  // so a reader gets fixed text rather than a list.
  if (list_)
    for (int32_t i = index_; i < list_->GetCount(); ++i) stream.WriteVariant(Variant(ItemAt(i)));
  stream.WriteStreamEnd();
}

void TStringNameIterator::ReadObject(ITypedInputStream& stream) {
  // Rebuilds the remaining items as a separate list, marks them stored so ItemAt returns them
  // whole, and starts again at the first one.
  Ref<IStringList> items = NewStringList();
  for (Variant v; stream.TryReadVariant(v);) items->Add(VarToAnsi(v));
  storedItems_ = true;
  index_ = 0;
  list_ = items->GetCount() > 0 ? items : nullptr;
}

// ---- Factories and module start-up --------------------------------------------------------------

Ref<IStringList> NewStringList() { return MakeRef<TvxStringList>(); }

Ref<IStringList> NewStringList(IStringList* value) {
  // Null is refused here, unlike AssignList, which clears on null.
  ValidateNotNil(value, "vxStringList.NewStringList", "Value");
  Ref<IStringList> list = NewStringList();
  list->AssignList(value);
  return list;
}

Ref<IStringList> NewStringListFromText(std::string_view text) {
  Ref<IStringList> list = NewStringList();
  list->SetTextStr(text);
  return list;
}

void RegisterStringList() {
  RegisterExceptionClass(EStringListError::StaticClass());
  RegisterInterface<IStringList>("IStringList");
  RegisterInterface<IStringCompare>("IStringCompare");
  PersistManager()->RegisterObjectProc("vx.StringList", [] { return Ref<IPersistObject>(MakeRef<TvxStringList>()); });
}

// Only the persist registration is removed; exception and interface registrations stay.
void UnregisterStringList() { PersistManager()->UnregisterObject("vx.StringList"); }

}  // namespace vx
