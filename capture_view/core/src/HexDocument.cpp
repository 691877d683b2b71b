/*
 * Holds a byte buffer for a hex editor, together with a caret and anchor selection, the nibble
 * being typed, per-byte change marks and undo and redo stacks. Every edit goes through
 * ReplaceRange, which records a Step holding the old bytes, old marks, caret and modified flag,
 * and applies it through Apply. Undo and Redo replay the same Step in either direction through
 * Apply. A save generation counter ties the change marks to the last load or save. The free
 * functions build find, replace and action-state logic on the document's public methods.
 */
#include "cv/HexDocument.h"

#include <algorithm>
#include <functional>

#include "vx/Format.h"

namespace cv {

// EHexEditor is thrown for rejected settings and for failed or malformed searches and
// replacements.
VX_DEFINE_EXCEPTION(EHexEditor, vx::Exception);

namespace {

// Folds only ASCII A–Z to lower case, and every other byte, including 0x80 and above, is left as
// it is. The hash and equality below both use it, so the Horspool searcher treats 'A' and 'a' as
// one key.
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

struct FoldHash {
  std::size_t operator()(char c) const { return Fold(static_cast<unsigned char>(c)); }
};
struct FoldEqual {
  bool operator()(char a, char b) const {
    return Fold(static_cast<unsigned char>(a)) == Fold(static_cast<unsigned char>(b));
  }
};

// Nibble k is the high half of byte k/2 when k is even and the low half when k is odd. For
// example, k=3 is the low nibble of byte 1.
int Nib(const std::string& d, std::uint64_t k) {
  const auto b = static_cast<unsigned char>(d[k / 2]);
  return k % 2 == 0 ? b >> 4 : b & 15;
}

}  // namespace

HexDocument::HexDocument() { SetOffsetFormat(kOffsetFormatHex); }

// Loading resets the caret, selection, marks and both undo stacks, and bumps the save generation.
void HexDocument::Load(std::string bytes, std::string fileName) {
  data_ = std::move(bytes);
  fileName_ = std::move(fileName);
  modified_ = false;
  changed_.clear();
  ++savedGeneration_;
  caret_ = anchor_ = 0;
  nibble_ = 0;
  undo_.clear();
  redo_.clear();
}

// The current bytes become the unmarked baseline. Undo history is kept, and the bumped generation
// lets Apply tell older steps apart.
void HexDocument::MarkSaved() {
  modified_ = false;
  changed_.clear();
  ++savedGeneration_;
}

// An empty changed_ means no byte is marked, so it is only allocated once a true mark arrives.
// Callers have already replaced the data, so the old size is the new size + count - marks.size().
// For example, 13 + 2 - 5 = 10 after replacing 2 bytes with 5 in a 10-byte buffer.
void HexDocument::ReplaceMarks(std::uint64_t pos, std::uint64_t count, const std::vector<bool>& marks) {
  if (changed_.empty()) {
    if (std::find(marks.begin(), marks.end(), true) == marks.end()) return;  // nothing to mark
    changed_.assign(data_.size() + count - marks.size(), false);
  }
  const auto at = changed_.begin() + static_cast<std::ptrdiff_t>(pos);
  changed_.erase(at, at + static_cast<std::ptrdiff_t>(count));
  changed_.insert(changed_.begin() + static_cast<std::ptrdiff_t>(pos), marks.begin(), marks.end());
}

void HexDocument::SetBytesPerRow(int n) { bytesPerRow_ = std::clamp(n, 1, 255); }
void HexDocument::SetBytesPerColumn(int n) { bytesPerColumn_ = std::clamp(n, 1, 255); }
void HexDocument::SetBytesPerUnit(int n) {
  // Only 1, 2, 4 or 8 are accepted. A rejected value throws and leaves the previous unit size.
  if (n != 1 && n != 2 && n != 4 && n != 8) throw EHexEditor(vx::Format("Invalid bytes per unit: %d", n));
  bytesPerUnit_ = n;
}

void HexDocument::SetOffsetFormat(std::string_view format) {
  // The format is parsed before anything is stored, so an invalid format throws and keeps the
  // previous one.
  auto parsed = ParseOffsetFormat(format);
  if (!parsed) throw EHexEditor(vx::Format("Invalid offset format: %s", std::string(format)));
  offsetFormatText_ = std::string(format);
  offsetFormat_ = std::move(*parsed);
}

std::string HexDocument::OffsetText(std::uint64_t offset) const {
  // The highest offset in the data, or 0 when the data is empty, is passed along with the offset
  // being formatted.
  return FormatOffset(offsetFormat_, offset, data_.empty() ? 0 : data_.size() - 1);
}

void HexDocument::SetColumn(HexColumn c) {
  column_ = c;
  nibble_ = 0;
}

// The caret may sit one past the last byte. The nibble is kept, as its low bit only, in the hex
// column and before the end. Without extend, the anchor collapses onto the caret.
void HexDocument::MoveCaret(std::uint64_t pos, int nibble, bool extend) {
  caret_ = std::min<std::uint64_t>(pos, data_.size());
  nibble_ = column_ == HexColumn::Hex && caret_ < data_.size() ? (nibble & 1) : 0;
  if (!extend) anchor_ = caret_;
}

// Both ends are clamped to the size. For example, with 10 bytes, Select(8,5) gives anchor 8 and
// caret 10.
void HexDocument::Select(std::uint64_t start, std::uint64_t count) {
  anchor_ = std::min<std::uint64_t>(start, data_.size());
  caret_ = std::min<std::uint64_t>(anchor_ + count, data_.size());
  nibble_ = 0;
}

// For example, caret 3 on the low nibble in the hex column gives 7. In the text column the nibble
// is ignored.
std::uint64_t HexDocument::CaretNibbleIndex() const {
  return 2 * caret_ + (column_ == HexColumn::Hex ? static_cast<std::uint64_t>(nibble_) : 0);
}

// Forward writes s.inserted over s.removed, and backward does the reverse. A forward step puts the
// caret after the new bytes, and a backward step restores the caret saved before the edit.
void HexDocument::Apply(const Step& s, bool forward) {
  const std::string& out = forward ? s.removed : s.inserted;
  const std::string& in = forward ? s.inserted : s.removed;
  data_.replace(s.pos, out.size(), in);
  // New bytes are marked. Undone bytes get their old marks back, unless the bytes were saved since
  // the change: then they differ from the file and are marked too.
  if (forward || s.savedGeneration != savedGeneration_) {
    ReplaceMarks(s.pos, out.size(), std::vector<bool>(in.size(), true));
  } else {
    ReplaceMarks(s.pos, out.size(), s.changedRemoved);
  }
  if (forward) {
    modified_ = true;
    caret_ = anchor_ = std::min<std::uint64_t>(s.pos + in.size(), data_.size());
  } else {
    modified_ = s.modifiedBefore;
    caret_ = anchor_ = std::min<std::uint64_t>(s.caretBefore, data_.size());
  }
  nibble_ = 0;
}

void HexDocument::ReplaceRange(std::uint64_t pos, std::uint64_t count, std::string_view bytes,
                               std::string description) {
  // pos and count are clamped into the data, so an edit past the end becomes an append. The old
  // bytes and their marks are captured before Apply overwrites them, and any new edit drops the
  // redo stack.
  pos = std::min<std::uint64_t>(pos, data_.size());
  count = std::min<std::uint64_t>(count, data_.size() - pos);
  std::vector<bool> marks(count, false);
  for (std::uint64_t i = 0; i < count; ++i) marks[i] = Changed(pos + i);
  Step s{pos,      data_.substr(pos, count), std::string(bytes), std::move(description), caret_, modified_,
         std::move(marks), savedGeneration_};
  Apply(s, true);
  undo_.push_back(std::move(s));
  redo_.clear();
}

bool HexDocument::TypeHexDigit(int digit) {
  if (readOnly_ || digit < 0 || digit > 15) return false;
  const std::uint64_t pos = SelStart();
  // A selection makes typing start at the high nibble of its first byte. In insert mode the
  // selection is deleted first, as a separate undo step.
  const int nibble = SelCount() > 0 ? 0 : nibble_;
  if (SelCount() > 0 && insertMode_) ReplaceRange(pos, SelCount(), {}, "Delete");
  // A new byte is written as digit<<4, so its low nibble is 0. Otherwise one half of the old byte
  // is replaced. For example, 0xAB with digit 5 on the low nibble becomes 0xA5.
  const bool newByte = pos >= data_.size() || (insertMode_ && nibble == 0);
  if (newByte) {
    ReplaceRange(pos, 0, std::string(1, static_cast<char>(digit << 4)), "Insert");
  } else {
    const auto old = static_cast<unsigned char>(data_[pos]);
    const auto b = nibble == 0 ? (digit << 4) | (old & 15) : (old & 0xF0) | digit;
    ReplaceRange(pos, 1, std::string(1, static_cast<char>(b)), "Overwrite");
  }
  column_ = HexColumn::Hex;
  // After the high nibble the caret stays on the byte at its low nibble. After the low nibble it
  // moves to the next byte.
  if (nibble == 0) {
    caret_ = anchor_ = pos;
    nibble_ = 1;
  } else {
    caret_ = anchor_ = pos + 1;
    nibble_ = 0;
  }
  return true;
}

void HexDocument::InsertOrOverwrite(std::string_view bytes, std::string description) {
  const std::uint64_t pos = SelStart();
  std::uint64_t count = SelCount();
  // Without a selection, overwrite mode replaces as many bytes as it can and appends the rest. For
  // example, 4 bytes at position 8 of 10 replace 2 bytes and grow the data to 12.
  if (count == 0 && !insertMode_) count = std::min<std::uint64_t>(bytes.size(), data_.size() - pos);
  ReplaceRange(pos, count, bytes, std::move(description));
}

bool HexDocument::TypeChar(std::uint8_t c) {
  if (readOnly_) return false;
  InsertOrOverwrite(std::string(1, static_cast<char>(c)), insertMode_ ? "Insert" : "Overwrite");
  return true;
}

bool HexDocument::DeleteForward() {
  if (readOnly_) return false;
  if (SelCount() > 0) {
    ReplaceRange(SelStart(), SelCount(), {}, "Delete");
  } else if (caret_ < data_.size()) {
    const auto pos = caret_;
    ReplaceRange(pos, 1, {}, "Delete");
  } else {
    return false;
  }
  return true;
}

bool HexDocument::DeleteBackward() {
  if (readOnly_) return false;
  // A selection is deleted the same way as with DeleteForward. Otherwise the byte before the caret
  // is removed, and there is nothing to do at offset 0.
  if (SelCount() > 0) return DeleteForward();
  if (caret_ == 0) return false;
  ReplaceRange(caret_ - 1, 1, {}, "Delete");
  return true;
}

bool HexDocument::Paste(std::string_view bytes) {
  if (readOnly_ || bytes.empty()) return false;
  InsertOrOverwrite(bytes, "Paste");
  return true;
}

std::string HexDocument::Cut() {
  if (readOnly_ || SelCount() == 0) return {};
  // The bytes are copied before the range is removed. An empty result means nothing was cut.
  std::string bytes = SelectedBytes();
  ReplaceRange(SelStart(), SelCount(), {}, "Cut");
  return bytes;
}

// The bytes from nibble k's byte on after one 0 nibble is put in at k (insert) or nibble k is taken
// out (delete), padded with a 0 nibble to whole bytes.
std::string HexDocument::ShiftedNibbles(std::uint64_t k, bool insert) const {
  std::string tail;
  // For AB CD with k=1, an insert gives A0 BC D0 (one byte longer) and a delete gives AC D0 (the
  // same size). The data size decides whether a trailing 0 nibble is needed.
  int pending = k % 2 == 1 ? Nib(data_, k - 1) : -1;
  auto put = [&](int n) {
    if (pending < 0) {
      pending = n;
    } else {
      tail.push_back(static_cast<char>(pending << 4 | n));
      pending = -1;
    }
  };
  if (insert) put(0);
  for (std::uint64_t i = insert ? k : k + 1; i < 2 * data_.size(); ++i) put(Nib(data_, i));
  if (pending >= 0 || !insert) put(0);
  return tail;
}

bool HexDocument::ChangeNibbles(bool insert) {
  const std::uint64_t k = CaretNibbleIndex();
  // Inserting is allowed at the end of the data, but deleting needs a nibble under the caret.
  if (readOnly_ || (!insert && k >= 2 * data_.size())) return false;
  const std::uint64_t firstByte = k / 2;
  const auto caret = caret_;
  const auto nibble = nibble_;
  // Rewriting from the caret's byte to the end makes the whole shift one undo step. The caret and
  // nibble are restored afterwards because Apply moves the caret to the end of the new bytes.
  ReplaceRange(firstByte, data_.size() - firstByte, ShiftedNibbles(k, insert),
               insert ? "Insert Nibble" : "Delete Nibble");
  caret_ = anchor_ = caret;
  nibble_ = nibble;
  return true;
}

// The Step moves between the stacks unchanged, so Redo replays exactly what Undo reversed.
bool HexDocument::Undo() {
  if (undo_.empty()) return false;
  Step s = std::move(undo_.back());
  undo_.pop_back();
  Apply(s, false);
  redo_.push_back(std::move(s));
  return true;
}

bool HexDocument::Redo() {
  if (redo_.empty()) return false;
  Step s = std::move(redo_.back());
  redo_.pop_back();
  Apply(s, true);
  undo_.push_back(std::move(s));
  return true;
}

std::string HexDocument::PrepareSearchData(std::string_view bytes, bool ignoreCase,
                                           std::string_view unitSizeMessage) const {
  // The length must be a whole number of units. For example, with 2-byte units a 3-byte pattern
  // throws the caller's message. Folding lower-cases the pattern to match the folded comparison.
  if (bytes.size() % static_cast<std::size_t>(bytesPerUnit_) != 0) throw EHexEditor(std::string(unitSizeMessage));
  std::string out(bytes);
  if (ignoreCase)
    for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint64_t> HexDocument::Find(std::string_view bytes, std::uint64_t start, bool ignoreCase) const {
  // Returns nothing for an empty pattern, a start at or past the end, or a pattern longer than the
  // bytes left. Otherwise it returns an absolute offset.
  if (bytes.empty() || start >= data_.size() || bytes.size() > data_.size() - start) return std::nullopt;
  const auto first = data_.begin() + static_cast<std::ptrdiff_t>(start);
  std::string::const_iterator it;
  if (ignoreCase) {
    it = std::search(first, data_.end(),
                     std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end(), FoldHash{}, FoldEqual{}));
  } else {
    it = std::search(first, data_.end(), std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
  }
  if (it == data_.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - data_.begin());
}

// Returns nothing after selecting a match, or a message when nothing is found.
std::optional<std::string> HexFindNext(HexDocument& doc, const HexFindData& find) {
  if (find.searchBytes.empty()) return std::nullopt;
  std::uint64_t start = doc.SelStart();
  const std::uint64_t sel = doc.SelCount();
  // With a one-byte search and one byte selected, the search steps past that byte even if it is
  // not a match.
  const bool oneByteAgain = find.searchBytes.size() == 1 && sel == 1;
  // The selection is the previous match: walk on instead of finding it again.
  const bool selectionIsMatch =
      sel == find.searchBytes.size() && doc.Find(find.searchBytes, start, find.ignoreCase) == start;
  if (oneByteAgain || selectionIsMatch) ++start;
  if (start >= doc.Size()) return std::string(kMsgNoMatch);
  const std::string prepared = doc.PrepareSearchData(find.searchBytes, find.ignoreCase, kMsgSearchUnitSize);
  const auto pos = doc.Find(prepared, start, find.ignoreCase);
  if (!pos) return std::string(kMsgNoMatch);
  doc.Select(*pos, prepared.size());
  return std::nullopt;
}

std::string HexReplace(HexDocument& doc, const HexReplaceData& replace, const CancelCheck& cancel) {
  // Nothing to search for would match everywhere and never end.
  if (replace.findBytes.empty()) throw EHexEditor(std::string(kMsgNoMatch));
  const std::string find = doc.PrepareSearchData(replace.findBytes, replace.ignoreCase, kMsgSearchUnitSize);
  // Replacement bytes are never case-folded, and an empty replacement deletes each match.
  const std::string repl = doc.PrepareSearchData(replace.replaceBytes, false, kMsgReplaceUnitSize);
  if (!replace.replaceAll) {
    const auto pos = doc.Find(find, doc.SelStart(), replace.ignoreCase);
    if (!pos) throw EHexEditor(std::string(kMsgNoMatch));
    doc.ReplaceRange(*pos, find.size(), repl, "Replace");
    doc.Select(*pos, repl.size());
    return {};
  }
  // Searching on after each replacement in the new data is a left-to-right walk over the old data
  // that never looks inside a replacement, so one pass builds the result.
  const std::string& data = doc.Data();
  auto pos = doc.Find(find, 0, replace.ignoreCase);
  if (!pos) throw EHexEditor(std::string(kMsgNoMatch));
  const std::uint64_t first = *pos;
  std::uint64_t from = first;
  std::string result;
  int count = 0;
  while (pos) {
    result.append(data, from, *pos - from);
    result += repl;
    from = *pos + find.size();
    ++count;
    if (cancel && cancel()) break;
    pos = doc.Find(find, from, replace.ignoreCase);
  }
  doc.ReplaceRange(first, from - first, result, "Replace");
  return vx::Format(kMsgReplacements, count);
}

HexActionStates UpdateActionsState(const HexDocument& doc, bool hasSearchBytes, bool clipboardHasData) {
  HexActionStates s;
  const bool hasData = doc.Size() > 0;
  const bool editable = !doc.ReadOnly();
  // Copy works on read-only data, and inserting a nibble works on an empty buffer because the
  // caret can sit at the end.
  s.undo = doc.CanUndo() && editable;
  s.redo = doc.CanRedo() && editable;
  s.undoCaption = vx::Format("Undo: %s", doc.UndoDescription());
  s.cut = doc.SelCount() > 0 && editable;
  s.copy = doc.SelCount() > 0;
  s.paste = clipboardHasData && editable;
  s.insertNibble = editable;
  s.deleteNibble = hasData && editable;
  s.replace = hasData && editable;
  s.selectAll = hasData;
  s.find = hasData;
  s.findNext = hasData && hasSearchBytes;
  s.bytesPerRowCaption = vx::Format("Bytes Per Row: %d", doc.BytesPerRow());
  s.bytesPerColumnCaption = vx::Format("Bytes Per Column: %d", doc.BytesPerColumn());
  const std::string& f = doc.OffsetFormatText();
  // 0, 1 and 2 stand for the hex, decimal and octal formats. Any other format text gives -1,
  // meaning none is checked.
  s.checkedOffsetFormat = f == kOffsetFormatHex ? 0 : f == kOffsetFormatDec ? 1 : f == kOffsetFormatOct ? 2 : -1;
  s.readOnlyChecked = doc.ReadOnly();
  return s;
}

}  // namespace cv
