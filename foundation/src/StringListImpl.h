// The string list's implementation class, private to the foundation: callers make lists through
// the factories of vx/StringList.h and use them through IStringList.
#pragma once

#include <memory>

#include "vx/StringList.h"

namespace vx {

// Holds the wrapped list; frees it with the wrapper when it owns it.
class TvxStringListBase : public TIdentityObject {
 protected:
  // A null list raises "vxStringList.TvxStringList.Create: parameter \"Strings\" is nil".
  TvxStringListBase(TStringList* strings, bool ownsList);
  // Takes ownership: the list is freed with the wrapper.
  explicit TvxStringListBase(std::unique_ptr<TStringList> strings);
  ~TvxStringListBase() override = default;
  // Not copyable, so no two wrappers alias one list_ and disagree on who frees it.
  TvxStringListBase(const TvxStringListBase&) = delete;
  TvxStringListBase& operator=(const TvxStringListBase&) = delete;

  // A const method that hands out a mutable reference; every forwarding member of TvxStringList
  // goes through it.
  TStringList& List() const noexcept { return *list_; }
  // Ownership is read from owned_ alone, so an owning constructor must fill owned_ for this to
  // report true.
  bool OwnsList() const noexcept { return owned_ != nullptr; }

 private:
  // The list that all calls reach, whether owned or not.
  TStringList* list_;
  // Empty when the wrapper does not own the list. The caller must then keep the list alive longer
  // than the wrapper, and changes made here show in the caller's list.
  std::unique_ptr<TStringList> owned_;
};

// Most members forward one-to-one to the same-named TStringList member, so that list's rules on
// indexes, sorting, duplicates and change events apply unchanged. The interfaces are virtual
// bases, so a base they share is held once.
class TvxStringList : public TvxStringListBase,
                      public virtual IStringList,
                      public virtual IAssociation,
                      public virtual IPersistObject {
 public:
  // Wraps strings; with ownsList the wrapper frees it.
  TvxStringList(TStringList* strings, bool ownsList);
  // A new owned, empty list.
  TvxStringList();

  // IVector
  int32_t GetCount() override { return List().GetCount(); }
  // Clears the wrapped list itself, including one the wrapper does not own.
  void Clear() override { List().Clear(); }
  // Index checks are those of the list's Get.
  Variant GetItem(int32_t index) override { return Variant(List().Get(index)); }
  void SetItem(int32_t index, const Variant& value) override;

  // IAssociation
  Variant Get(const Variant& key) override;
  void Put(const Variant& key, const Variant& value) override;
  bool HasKey(const Variant& key) override;
  std::vector<Variant> GetKeys() override;

  // IStringList
  TStringList& GetStrings() override { return List(); }
  // Returns the same list as GetStrings.
  TStringList& GetStringList() override { return List(); }
  int32_t GetCapacity() override { return List().GetCapacity(); }
  void SetCapacity(int32_t value) override { List().SetCapacity(value); }
  std::string GetCommaText() override { return List().GetCommaText(); }
  void SetCommaText(std::string_view value) override { List().SetCommaText(value); }
  std::string GetName(int32_t index) override { return List().GetName(index); }
  std::string GetValue(std::string_view name) override { return List().GetValue(name); }
  void SetValue(std::string_view name, std::string_view value) override { List().SetValue(name, value); }
  // Get and Put by int32_t index overload the IAssociation Get and Put by Variant key. An integer
  // argument binds here, so a key lookup needs a Variant.
  std::string Get(int32_t index) override { return List().Get(index); }
  void* GetObject(int32_t index) override { return List().GetObject(index); }
  void Put(int32_t index, std::string_view s) override { List().Put(index, s); }
  void PutObject(int32_t index, void* object) override { List().PutObject(index, object); }
  std::string GetTextStr() override { return List().GetTextStr(); }
  void SetTextStr(std::string_view value) override { List().SetTextStr(value); }
  char GetDelimiter() override { return List().GetDelimiter(); }
  void SetDelimiter(char value) override { List().SetDelimiter(value); }
  char GetQuoteChar() override { return List().GetQuoteChar(); }
  void SetQuoteChar(char value) override { List().SetQuoteChar(value); }
  std::string GetDelimitedText() override { return List().GetDelimitedText(); }
  void SetDelimitedText(std::string_view value) override { List().SetDelimitedText(value); }
  bool GetCaseSensitive() override { return List().GetCaseSensitive(); }
  void SetCaseSensitive(bool value) override { List().SetCaseSensitive(value); }
  std::string GetValueFromIndex(int32_t index) override { return List().GetValueFromIndex(index); }
  void SetValueFromIndex(int32_t index, std::string_view value) override;
  char GetNameValueSeparator() override { return List().GetNameValueSeparator(); }
  void SetNameValueSeparator(char value) override { List().SetNameValueSeparator(value); }
  int32_t Add(std::string_view s) override { return List().Add(s); }
  int32_t AddObject(std::string_view s, void* object) override { return List().AddObject(s, object); }
  void Append(std::string_view s) override { List().Append(s); }
  void AddStrings(const TStringList& strings) override { List().AddStrings(strings); }
  void BeginUpdate() override { List().BeginUpdate(); }
  void Delete(int32_t index) override { List().Delete(index); }
  void EndUpdate() override { List().EndUpdate(); }
  // Compares against a bare TStringList; Equals takes another IStringList.
  bool EqualsStrings(const TStringList& strings) override { return List().Equals(strings); }
  bool Equals(IStringList* strings) override;
  void Exchange(int32_t index1, int32_t index2) override { List().Exchange(index1, index2); }
  int32_t IndexOf(std::string_view s) override { return List().IndexOf(s); }
  int32_t IndexOfName(std::string_view name) override { return List().IndexOfName(name); }
  int32_t IndexOfObject(const void* object) override { return List().IndexOfObject(object); }
  void Insert(int32_t index, std::string_view s) override { List().Insert(index, s); }
  void InsertObject(int32_t index, std::string_view s, void* object) override { List().InsertObject(index, s, object); }
  void LoadFromFile(const std::string& fileName) override { List().LoadFromFile(fileName); }
  // The TStream form goes to the list's own LoadFromStream; the IInputStream* form is a different
  // overload.
  void LoadFromTStream(TStream& stream) override { List().LoadFromStream(stream); }
  void LoadFromStream(IInputStream* stream) override;
  void Move(int32_t curIndex, int32_t newIndex) override { List().Move(curIndex, newIndex); }
  void SaveToFile(const std::string& fileName) override { List().SaveToFile(fileName); }
  void SaveToTStream(TStream& stream) override { List().SaveToStream(stream); }
  void SaveToStream(IOutputStream* stream) override;
  TStringListEvent GetOnChange() override { return List().GetOnChange(); }
  // The handler is moved into the list; GetOnChange returns it by value.
  void SetOnChange(TStringListEvent value) override { List().SetOnChange(std::move(value)); }
  TStringListEvent GetOnChanging() override { return List().GetOnChanging(); }
  void SetOnChanging(TStringListEvent value) override { List().SetOnChanging(std::move(value)); }
  TDuplicates GetDuplicates() override { return List().GetDuplicates(); }
  void SetDuplicates(TDuplicates value) override { List().SetDuplicates(value); }
  bool GetSorted() override { return List().GetSorted(); }
  void SetSorted(bool value) override { List().SetSorted(value); }
  SearchResult Find(std::string_view s) override { return List().Find(s); }
  void Sort() override { List().Sort(); }
  void CustomSort(IStringCompare* compare) override;
  // Takes a compare function, whereas the other overload takes an IStringCompare object.
  void CustomSort(const TStringListCompare& compare) override { List().CustomSort(compare); }
  std::vector<std::string> ToArray() override;
  void AssignArray(std::span<const std::string> items) override;
  void Assign(const TStringList& strings) override { List().Assign(strings); }
  void AssignList(IStringList* value) override;
  void AssignStrings(std::initializer_list<std::string_view> items) override;
  // Fills dest through its own Assign from the wrapped list.
  void CopyTo(TStringList& dest) override { dest.Assign(List()); }
  void CopyTo(IStringList* dest) override;
  void CopyTo(std::span<std::string> dest) override;
  void KeepNames() override;
  void KeepValues() override;
  Ref<IStringList> Clone() override;
  Ref<IStringList> GetNames() override;
  Ref<IStringList> GetValues() override;
  std::string Join(std::string_view separator, bool skipEmpty) override;
  std::string JoinQuoted(std::string_view separator, bool skipEmpty, std::string_view escapedQuote,
                         std::string_view quote, std::string_view openQuote) override;
  Ref<IIterator> GetNameIterator() override;
  Ref<IIterator> GetValueIterator() override;
  // The enumerator holds a Ref to this wrapper, not to the bare list.
  TStringEnumerator GetStringEnumerator() override { return TStringEnumerator(Ref<IStringList>(this)); }

  // IPersistObject: see the record layout in StringList.cpp.
  void WriteObject(ITypedOutputStream& stream) override;
  void ReadObject(ITypedInputStream& stream) override;
  // A fixed literal that names the persisted records, so changing it changes the name readers of
  // stored data see.
  std::string_view GetPersistName() override { return "vx.StringList"; }

 private:
  // Replaces each line holding '=' by the part before (keepNames) or after its first '='.
  void KeepParts(bool keepNames);
};

}  // namespace vx
