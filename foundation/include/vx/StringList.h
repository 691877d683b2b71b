// The string list: an ordered list of 8-bit text lines, each with an untyped object pointer that the
// list does not own, with name=value access, sorting, duplicates handling, line and delimited text,
// persistence and iterators.
//
// TStringList is the plain list with all the line semantics. IStringList is the library's counted
// interface over one; the factories below make its implementation (src/StringListImpl.h), which
// wraps a TStringList and adds persistence ("vx.StringList"), the vector and association views,
// conversions and iterators. Header blocks of
// captured requests live in these lists (separator ':'), so the rules below are relied on:
//
// - Letter case: names, IndexOf, Find and sorting compare without ASCII letter case unless
//   CaseSensitive is set (the fold of the library's other case-insensitive keys); the order is the
//   byte order of the (folded) text, never a locale's collation.
// - The name of a line is the text before its first separator ('' when it has none); only lines that
//   hold the separator are found by name. Values are never trimmed.
// - Text: every line followed by CR LF. Setting it splits at CR, LF and CR LF; a final break adds no
//   empty line. NUL bytes are ordinary characters everywhere.
// - Delimited text: see GetDelimitedText / SetDelimitedText.
// - Sorted lists keep their lines in order: Add inserts at the ordered place (an equal line goes after
//   the equal ones under Accept, is not added under Ignore, raises under Error); Find is a bisection
//   that gives the first equal line. Operations that would put a line at a chosen index (Insert, Put,
//   Exchange, Move, CustomSort) raise on a sorted list and leave it unchanged.
// - Every operation that fails leaves the list unchanged. Index errors, duplicates refused and
//   operations refused on sorted lists raise EStringListError.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/Containers.h"
#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/Persist.h"
#include "vx/SortUtil.h"
#include "vx/Streams.h"

namespace vx {

class TStringList;
// Raised after (OnChange) and before (OnChanging) every change, but not between BeginUpdate and
// EndUpdate: the outermost BeginUpdate raises OnChanging once and the matching EndUpdate OnChange.
using TStringListEvent = std::function<void(TStringList& sender)>;
// Three-way comparison of two lines: negative, 0 or positive.
using TStringListCompare = std::function<int32_t(const std::string& s1, const std::string& s2)>;

inline constexpr std::string_view kLineBreak = "\r\n";

// ---- The list -----------------------------------------------------------------------------------

class TStringList {
 public:
  struct Item {
    std::string Text;
    void* Object = nullptr;
  };

  TStringList() = default;
  // Lines, objects and settings. Events and the update state belong to each list and are not
  // copied; assigning raises no events.
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);

  // ---- Lines by index (index errors: "List index out of bounds (%d)") ----
  int32_t GetCount() const noexcept { return static_cast<int32_t>(items_.size()); }
  const std::string& Get(int32_t index) const;
  void* GetObject(int32_t index) const;
  // Replaces the line (raises on a sorted list) / the object of an index.
  void Put(int32_t index, std::string_view s);
  void PutObject(int32_t index, void* object);
  // The index where the line went; in a sorted list under Ignore the index of the equal line.
  int32_t Add(std::string_view s) { return AddObject(s, nullptr); }
  int32_t AddObject(std::string_view s, void* object);
  void Append(std::string_view s) { Add(s); }
  // Index 0 .. count; raises on a sorted list.
  void Insert(int32_t index, std::string_view s) { InsertObject(index, s, nullptr); }
  void InsertObject(int32_t index, std::string_view s, void* object);
  void Delete(int32_t index);
  void Clear();
  void Exchange(int32_t index1, int32_t index2);
  void Move(int32_t curIndex, int32_t newIndex);
  // Lines and objects of another list, each added as by AddObject.
  void AddStrings(const TStringList& strings);
  // Replaces the lines and objects by those of strings (added as by AddObject) and takes its
  // separator, quote character and delimiter; Sorted, Duplicates and CaseSensitive stay.
  void Assign(const TStringList& strings);
  // Replaces the lines by these (without objects), each added as by Add.
  void AssignLines(std::span<const std::string> lines);
  // Same count and equal lines, compared exactly.
  bool Equals(const TStringList& strings) const;

  // ---- Search ----
  // The first line equal to s under the list's comparison, or -1 (a bisection in a sorted list).
  int32_t IndexOf(std::string_view s) const;
  // The first line whose name equals name under the list's comparison, or -1.
  int32_t IndexOfName(std::string_view name) const;
  int32_t IndexOfObject(const void* object) const;
  // Bisection: whether s is present, and the index of the first equal line or where s would go.
  // Meaningful on a sorted list.
  SearchResult Find(std::string_view s) const;

  // ---- Names and values ----
  std::string GetName(int32_t index) const;
  // The text after name and the separator in the first line with that name; '' when none.
  std::string GetValue(std::string_view name) const;
  // Replaces the line of the name by name, separator and value, or adds one when the name is absent
  // (a sorted list puts it at its ordered place); an empty value deletes the line.
  void SetValue(std::string_view name, std::string_view value);
  // The line from the position after its name and one more character: after the separator, or
  // without its first character when it has none.
  std::string GetValueFromIndex(int32_t index) const;
  // Replaces the line by its name, the separator and value; an empty value deletes the line.
  void SetValueFromIndex(int32_t index, std::string_view value);

  // ---- Text ----
  std::string GetTextStr() const;
  void SetTextStr(std::string_view text);
  // The lines joined by the delimiter. A line that holds the quote character, the delimiter, a blank
  // or a control character is written between quote characters with its quote characters doubled;
  // a list of one empty line is written as two quote characters.
  std::string GetDelimitedText() const;
  // Clears the list and adds the items of text. Items end at the delimiter and at blanks (bytes up
  // to 32) outside quotes; blanks around delimiters and at both ends are skipped; a quote character
  // opens a quoted section, anywhere in an item, that runs to the next single quote character (a
  // doubled one inside stands for one; an unclosed one runs to the end) and whose quotes are
  // removed. Two delimiters in a row give an empty item, and so does a delimiter at the end; a text
  // that is empty or blank gives none.
  void SetDelimitedText(std::string_view text);
  // The delimited text with ',' and '"', whatever the settings.
  std::string GetCommaText() const;
  void SetCommaText(std::string_view text);

  // ---- Settings ----
  char GetNameValueSeparator() const noexcept { return nameValueSeparator_; }
  void SetNameValueSeparator(char value) noexcept { nameValueSeparator_ = value; }
  char GetDelimiter() const noexcept { return delimiter_; }
  void SetDelimiter(char value) noexcept { delimiter_ = value; }
  char GetQuoteChar() const noexcept { return quoteChar_; }
  void SetQuoteChar(char value) noexcept { quoteChar_ = value; }
  bool GetCaseSensitive() const noexcept { return caseSensitive_; }
  // A sorted list is sorted again by the new comparison.
  void SetCaseSensitive(bool value);
  bool GetSorted() const noexcept { return sorted_; }
  // Turning it on sorts the list.
  void SetSorted(bool value);
  TDuplicates GetDuplicates() const noexcept { return duplicates_; }
  void SetDuplicates(TDuplicates value) noexcept { duplicates_ = value; }
  int32_t GetCapacity() const noexcept { return static_cast<int32_t>(std::min<size_t>(items_.capacity(), INT32_MAX)); }
  // Below the count: "List capacity out of bounds (%d)".
  void SetCapacity(int32_t value);

  // ---- Sorting ----
  // Sorts with the list's comparison (nothing to do on a sorted list: it is in order).
  void Sort();
  // Sorts with the given comparison by the library's quicksort (unstable); raises on a sorted list.
  void CustomSort(const TStringListCompare& compare);
  // The list's comparison of two lines.
  int32_t CompareStrings(std::string_view s1, std::string_view s2) const noexcept;

  // ---- Updates and events ----
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const noexcept { return updateCount_; }
  const TStringListEvent& GetOnChange() const noexcept { return onChange_; }
  void SetOnChange(TStringListEvent value) { onChange_ = std::move(value); }
  const TStringListEvent& GetOnChanging() const noexcept { return onChanging_; }
  void SetOnChanging(TStringListEvent value) { onChanging_ = std::move(value); }

  // ---- Streams and files: the text ----
  // Replaces the text by everything the stream holds from its position on.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  // Creates or replaces the file (permission 0600 when created).
  void SaveToFile(const std::string& fileName) const;

  const std::vector<Item>& Items() const noexcept { return items_; }

 private:
  void CopySettings(const TStringList& other) noexcept;
  void CheckIndex(int32_t index) const;
  void CheckNotSorted() const;
  // Checks both indexes and refuses a sorted list; false when they are the same (nothing to do).
  bool CheckReorder(int32_t index1, int32_t index2) const;
  [[noreturn]] void RaiseDuplicate() const;
  void Changing();
  void Changed();
  // Builds the new lines on a list with the same settings (starting from a copy of these lines
  // when keepItems) and takes them over only when fill succeeds: one change, or none.
  template <class Fill>
  void Rebuild(bool keepItems, Fill&& fill);
  void InsertItem(int32_t index, Item item);
  // Puts the items in order by compare.
  void SortItems(const TStringListCompare& compare);
  // The first line whose name is name (among lines with a separator).
  int32_t NameIndex(std::string_view name) const;
  // The first index whose line compares above s (where an equal line goes under Accept).
  int32_t UpperBound(std::string_view s) const;
  // Replaces the line of a sorted list at index by s, moving it to its ordered place.
  void ReplaceSorted(int32_t index, std::string s);

  std::vector<Item> items_;
  char nameValueSeparator_ = '=';
  char delimiter_ = ',';
  char quoteChar_ = '"';
  bool caseSensitive_ = false;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
  int32_t updateCount_ = 0;
  TStringListEvent onChange_;
  TStringListEvent onChanging_;
};

// Errors of the list: index out of bounds, duplicates refused, operation refused on a sorted list,
// capacity below the count.

// ---- The interface ------------------------------------------------------------------------------

struct IStringCompare : virtual IInterface {
  VX_IID("{BFCD3665-5E6D-44E0-BC39-112AC630413C}");
  virtual int32_t Compare(const std::string& s1, const std::string& s2) = 0;
};

struct IStringList;
class TStringEnumerator;

// Argument checks raise EvxValidation "vxStringList...." messages; list errors EStringListError.
struct IStringList : virtual IVector {
  VX_IID("{A8FDE64F-2A58-434C-972A-ABA62785A467}");
  // The wrapped list (both forms give the same object).
  virtual TStringList& GetStrings() = 0;
  virtual TStringList& GetStringList() = 0;
  virtual int32_t GetCapacity() = 0;
  virtual void SetCapacity(int32_t value) = 0;
  virtual std::string GetCommaText() = 0;
  virtual void SetCommaText(std::string_view value) = 0;
  virtual std::string GetName(int32_t index) = 0;
  virtual std::string GetValue(std::string_view name) = 0;
  virtual void SetValue(std::string_view name, std::string_view value) = 0;
  virtual std::string Get(int32_t index) = 0;
  virtual void* GetObject(int32_t index) = 0;
  virtual void Put(int32_t index, std::string_view s) = 0;
  virtual void PutObject(int32_t index, void* object) = 0;
  virtual std::string GetTextStr() = 0;
  virtual void SetTextStr(std::string_view value) = 0;
  virtual char GetDelimiter() = 0;
  virtual void SetDelimiter(char value) = 0;
  virtual char GetQuoteChar() = 0;
  virtual void SetQuoteChar(char value) = 0;
  virtual std::string GetDelimitedText() = 0;
  virtual void SetDelimitedText(std::string_view value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
  virtual std::string GetValueFromIndex(int32_t index) = 0;
  // A negative index raises EvxValidation.
  virtual void SetValueFromIndex(int32_t index, std::string_view value) = 0;
  virtual char GetNameValueSeparator() = 0;
  virtual void SetNameValueSeparator(char value) = 0;
  virtual int32_t Add(std::string_view s) = 0;
  virtual int32_t AddObject(std::string_view s, void* object) = 0;
  virtual void Append(std::string_view s) = 0;
  virtual void AddStrings(const TStringList& strings) = 0;
  virtual void BeginUpdate() = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void EndUpdate() = 0;
  virtual bool EqualsStrings(const TStringList& strings) = 0;
  virtual bool Equals(IStringList* strings) = 0;
  virtual void Exchange(int32_t index1, int32_t index2) = 0;
  virtual int32_t IndexOf(std::string_view s) = 0;
  virtual int32_t IndexOfName(std::string_view name) = 0;
  virtual int32_t IndexOfObject(const void* object) = 0;
  virtual void Insert(int32_t index, std::string_view s) = 0;
  virtual void InsertObject(int32_t index, std::string_view s, void* object) = 0;
  virtual void LoadFromFile(const std::string& fileName) = 0;
  virtual void LoadFromTStream(TStream& stream) = 0;
  virtual void LoadFromStream(IInputStream* stream) = 0;
  virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
  virtual void SaveToFile(const std::string& fileName) = 0;
  virtual void SaveToTStream(TStream& stream) = 0;
  virtual void SaveToStream(IOutputStream* stream) = 0;
  virtual TStringListEvent GetOnChange() = 0;
  virtual void SetOnChange(TStringListEvent value) = 0;
  virtual TStringListEvent GetOnChanging() = 0;
  virtual void SetOnChanging(TStringListEvent value) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TDuplicates value) = 0;
  virtual bool GetSorted() = 0;
  virtual void SetSorted(bool value) = 0;
  virtual SearchResult Find(std::string_view s) = 0;
  virtual void Sort() = 0;
  virtual void CustomSort(IStringCompare* compare) = 0;
  virtual void CustomSort(const TStringListCompare& compare) = 0;
  virtual std::vector<std::string> ToArray() = 0;
  // Clears the list and adds the items in order.
  virtual void AssignArray(std::span<const std::string> items) = 0;
  // Replaces lines and objects by those of strings and takes its separator, quote character and
  // delimiter.
  virtual void Assign(const TStringList& strings) = 0;
  // The same from another list; an empty one clears this list.
  virtual void AssignList(IStringList* value) = 0;
  virtual void AssignStrings(std::initializer_list<std::string_view> items) = 0;
  virtual void CopyTo(TStringList& dest) = 0;
  virtual void CopyTo(IStringList* dest) = 0;
  // Line i into dest[i]; further elements stay; raises when dest is shorter than the list.
  virtual void CopyTo(std::span<std::string> dest) = 0;
  // Every line that holds '=' (whatever the separator) becomes the text before (names) or after
  // (values) its first '='.
  virtual void KeepNames() = 0;
  virtual void KeepValues() = 0;
  // A copy of the lines, objects and settings (not the events).
  virtual Ref<IStringList> Clone() = 0;
  virtual Ref<IStringList> GetNames() = 0;
  virtual Ref<IStringList> GetValues() = 0;
  virtual std::string Join(std::string_view separator, bool skipEmpty) = 0;
  // Each line as openQuote, the line with every quote replaced by escapedQuote (when that is given
  // and differs), then quote.
  virtual std::string JoinQuoted(std::string_view separator, bool skipEmpty, std::string_view escapedQuote,
                                 std::string_view quote, std::string_view openQuote) = 0;
  virtual Ref<IIterator> GetNameIterator() = 0;
  virtual Ref<IIterator> GetValueIterator() = 0;
  virtual TStringEnumerator GetStringEnumerator() = 0;
};

// For-each over the lines of a list as strings: `for (const std::string& s : list->GetStringEnumerator())`.
class TStringEnumerator : public VectorRangeT<IStringList, std::string, &IStringList::Get> {
 public:
  using VectorRangeT::VectorRangeT;
};

// ---- Iterators ----------------------------------------------------------------------------------

// Iterates over the names of a list's lines, from index 0. The list reference is dropped at the
// end. Written as a vector iterator record ("vx.VectorIterator": every remaining item as a tagged
// variant, then the stream end), which is always read back as a new object.
class TStringNameIterator : public TIdentityObject,
                            public virtual IIterator,
                            public virtual IPersistObject,
                            public virtual IPersistInPlace {
 public:
  // A null list raises EvxValidation.
  explicit TStringNameIterator(Ref<IStringList> list);

  bool Eof() override { return !list_; }
  void Next() override;
  Variant Value() override;
  Ref<IIterator> GetIterator() override { return Ref<IIterator>(this); }

  void WriteObject(ITypedOutputStream& stream) override;
  // Collects the stored items (as text) into a new list and stands on its first item; the items
  // are then yielded as they were stored.
  void ReadObject(ITypedInputStream& stream) override;
  std::string_view GetPersistName() override { return "vx.VectorIterator"; }
  bool CanReadInPlace() override { return false; }

 protected:
  // The item of an index.
  virtual std::string ItemAt(int32_t index);
  virtual const char* ValueWhere() const { return "vxStringList.TStringNameIterator.Value"; }

  Ref<IStringList> list_;
  int32_t index_ = 0;
  bool storedItems_ = false;  // read back from a record: yield the lines as they are
};

// Iterates over the values of a list's lines (GetValueFromIndex).
class TStringValueIterator : public TStringNameIterator {
 public:
  explicit TStringValueIterator(Ref<IStringList> list) : TStringNameIterator(std::move(list)) {}

 protected:
  std::string ItemAt(int32_t index) override;
  const char* ValueWhere() const override { return "vxStringList.TStringValueIterator.Value"; }
};

// ---- Factories ----------------------------------------------------------------------------------

// An empty list with the default settings.
Ref<IStringList> NewStringList();
// A new list with value's lines and objects, separator, quote character and delimiter (the other
// settings keep their defaults). A null value raises EvxValidation.
Ref<IStringList> NewStringList(IStringList* value);
// A new list with the lines of text (split as by SetTextStr).
Ref<IStringList> NewStringListFromText(std::string_view text);

}  // namespace vx
