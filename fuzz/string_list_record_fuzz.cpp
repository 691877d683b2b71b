// Reads outside bytes as a string list record, inside a context, once into a new list and once into
// an existing sorted list that refuses duplicates. A record that reads must give the same lines in
// both (none dropped), survive a write and read back unchanged (up to the order of lines a sorted
// list calls equal), keep a sorted list in order, and
// give lines whose text and delimited text read back as the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/StringList.h"
#include "vx/TypedStreams.h"

namespace {

vx::Ref<vx::IRandomStream> StreamOf(std::string bytes) {
  return vx::Ref<vx::IRandomStream>(new vx::TRandomStream(new vx::TStringStream(std::move(bytes)), true));
}

// The list the record holds, read into existing when given; empty when the bytes are refused.
vx::Ref<vx::IStringList> Read(const vx::Ref<vx::IRandomStream>& bytes, vx::IStringList* existing) {
  bytes->SetPosition(0);
  auto r = vx::NewTypedInputStream(bytes);
  r->BeginContext();
  try {
    return vx::Query<vx::IStringList>(r->ReadObjectInto(vx::Query<vx::IPersistObject>(existing).get()));
  } catch (const vx::Exception&) {
    return {};
  }
}

// The same lines, in any order.
bool SameLines(vx::IStringList* a, vx::IStringList* b) {
  auto x = a->ToArray(), y = b->ToArray();
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// The same lines as the list's own rules see them. A sorted list is sorted again when it is read
// (its lines are added, then Sorted is turned on), and sorting may swap lines it calls equal ("a"
// and "A" when case is ignored), so there the lines must match position by position under the
// list's comparison and as exact texts in some order; any other list keeps its exact order.
bool SameLineOrder(vx::IStringList* a, vx::IStringList* b) {
  if (!a->GetSorted()) return a->Equals(b);
  vx::TStringList& x = a->GetStrings();
  vx::TStringList& y = b->GetStrings();
  if (x.GetCount() != y.GetCount()) return false;
  for (int32_t i = 0; i < x.GetCount(); ++i) {
    if (x.CompareStrings(x.Get(i), y.Get(i)) != 0) return false;
  }
  return SameLines(a, b);
}

bool SameList(vx::IStringList* a, vx::IStringList* b) {
  return SameLineOrder(a, b) && a->GetSorted() == b->GetSorted() && a->GetCaseSensitive() == b->GetCaseSensitive() &&
         a->GetDuplicates() == b->GetDuplicates() && a->GetDelimiter() == b->GetDelimiter() &&
         a->GetQuoteChar() == b->GetQuoteChar() && a->GetNameValueSeparator() == b->GetNameValueSeparator();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = StreamOf(std::string(reinterpret_cast<const char*>(data), size));
  const auto fresh = Read(bytes, nullptr);

  auto existing = vx::NewStringList();
  existing->SetDuplicates(vx::dupError);
  existing->SetSorted(true);
  existing->AssignStrings({"old", "zzz"});
  const auto into = Read(bytes, existing.get());
  if (!fresh) return 0;
  fuzz::Check(into != nullptr && SameLines(fresh.get(), into.get()));

  auto out = vx::NewMemStream();
  vx::WriteObject(fresh.get(), out.get());
  const auto back = Read(StreamOf(out->AsString()), nullptr);
  fuzz::Check(back != nullptr && SameList(fresh.get(), back.get()));

  vx::TStringList& list = fresh->GetStrings();
  if (list.GetSorted())
    for (int32_t i = 1; i < list.GetCount(); ++i) fuzz::Check(list.CompareStrings(list.Get(i - 1), list.Get(i)) <= 0);

  bool lineEnds = false;
  for (const auto& item : list.Items()) lineEnds |= item.Text.find_first_of("\r\n") != std::string::npos;
  if (!lineEnds) fuzz::Check(vx::NewStringListFromText(fresh->GetTextStr())->Equals(fresh.get()));

  // Delimited text reads back whenever delimiter and quote are distinct printable characters.
  const char delimiter = list.GetDelimiter(), quote = list.GetQuoteChar();
  if (!IsBlank(delimiter) && !IsBlank(quote) && delimiter != quote) {
    auto copy = vx::NewStringList();
    copy->SetDelimiter(delimiter);
    copy->SetQuoteChar(quote);
    copy->SetDelimitedText(fresh->GetDelimitedText());
    fuzz::Check(copy->ToArray() == fresh->ToArray());
  }
  return 0;
}
