// The hex viewer's document: the bytes, the caret and selection, editing with undo and redo, search
// and replace, and the states of the viewer's actions. No display: the Qt widget paints what this
// holds and turns keys and clicks into these calls.
//
// Positions are byte offsets. The caret may stand on the byte after the last one (where typing
// appends); the selection is the range between the anchor and the caret. Every change of the bytes
// goes through one replace-a-range step, which is what undo records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/HexText.h"
#include "vx/Exceptions.h"

namespace cv {

// Errors of hex editing shown to the user (unit sizes, "No match found." of Replace).
VX_DECLARE_EXCEPTION(EHexEditor, vx::Exception);

inline constexpr std::string_view kMsgSearchUnitSize =
    "Size of data to search for must be a multiple of Bytes per unit";
inline constexpr std::string_view kMsgReplaceUnitSize = "Size of replacement data must be a multiple of Bytes per unit";
inline constexpr std::string_view kMsgNoMatch = "No match found.";
inline constexpr std::string_view kMsgReplacements = "%d replacemets.";  // verbatim

enum class HexColumn { Hex, Char };

// Returns true to stop a long operation (the viewer: while Alt is held down).
using CancelCheck = std::function<bool()>;

class HexDocument {
 public:
  HexDocument();

  // ---- Data ----
  // New bytes: caret at 0, no selection, no undo history, not modified, no byte changed.
  void Load(std::string bytes, std::string fileName = {});
  const std::string& Data() const { return data_; }
  std::uint64_t Size() const { return data_.size(); }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  bool Modified() const { return modified_; }
  void SetModified(bool m) { modified_ = m; }
  // Whether the byte at pos was typed, pasted or shifted in since the bytes were loaded or last saved
  // (the viewer marks such bytes). Undoing a change made since then unmarks its bytes again.
  bool Changed(std::uint64_t pos) const { return pos < changed_.size() && changed_[pos]; }
  // The bytes were saved: not modified, no byte marked.
  void MarkSaved();
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool r) { readOnly_ = r; }
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool i) { insertMode_ = i; }

  // ---- Layout ----
  int BytesPerRow() const { return bytesPerRow_; }
  void SetBytesPerRow(int n);  // 1 to 255
  int BytesPerColumn() const { return bytesPerColumn_; }
  void SetBytesPerColumn(int n);  // 1 to 255
  int BytesPerUnit() const { return bytesPerUnit_; }
  void SetBytesPerUnit(int n);  // 1, 2, 4 or 8
  bool SwapNibbles() const { return swapNibbles_; }
  void SetSwapNibbles(bool s) { swapNibbles_ = s; }
  const std::string& OffsetFormatText() const { return offsetFormatText_; }
  const OffsetFormat& Offsets() const { return offsetFormat_; }
  // Stored as given (the View menu checks the item whose text equals it); a damaged text raises.
  void SetOffsetFormat(std::string_view format);
  std::string OffsetText(std::uint64_t offset) const;

  // ---- Caret and selection ----
  std::uint64_t Caret() const { return caret_; }
  // 0: the high half of the caret byte, 1: the low half (hex column only).
  int Nibble() const { return nibble_; }
  HexColumn Column() const { return column_; }
  void SetColumn(HexColumn c);
  // Moves the caret (clamped to 0..Size()); extend keeps the anchor, so the selection grows.
  void MoveCaret(std::uint64_t pos, int nibble = 0, bool extend = false);
  void Select(std::uint64_t start, std::uint64_t count);
  void SelectAll() { Select(0, Size()); }
  std::uint64_t SelStart() const { return std::min(anchor_, caret_); }
  std::uint64_t SelCount() const { return anchor_ > caret_ ? anchor_ - caret_ : caret_ - anchor_; }
  std::string SelectedBytes() const { return data_.substr(SelStart(), SelCount()); }
  // The nibble Insert/Delete Nibble work on: the high half in the character column or on an even
  // hex digit, else the low half (as a nibble index: 2 * byte + half).
  std::uint64_t CaretNibbleIndex() const;

  // ---- Editing (each raises nothing when read-only: it just does nothing and returns false) ----
  // A hex digit (0 to 15) typed in the hex column, or a byte typed in the character column.
  bool TypeHexDigit(int digit);
  bool TypeChar(std::uint8_t c);
  // Delete: the selection, else the byte at the caret; Backspace: the selection, else the byte before.
  bool DeleteForward();
  bool DeleteBackward();
  // The selection (or nothing at the caret) replaced by bytes. In overwrite mode with no selection
  // the bytes overwrite (and extend past the end).
  bool Paste(std::string_view bytes);
  // The selection's bytes removed and returned; nothing (empty) when read-only or no selection.
  std::string Cut();
  // Shift every nibble from the caret's on one half to the right (the data grows by one byte, the
  // new nibble is 0 and the last byte's low half is 0); Delete shifts them left (the last half
  // becomes 0, the size stays). Both are one undo step over the bytes from the caret's on.
  bool InsertNibble() { return ChangeNibbles(/*insert=*/true); }
  bool DeleteNibble() { return ChangeNibbles(/*insert=*/false); }
  // Replaces count bytes at pos with bytes as one undo step; the caret goes after the new bytes.
  void ReplaceRange(std::uint64_t pos, std::uint64_t count, std::string_view bytes, std::string description);

  // ---- Undo ----
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  std::string UndoDescription() const { return undo_.empty() ? std::string() : undo_.back().description; }
  bool Undo();
  bool Redo();

  // ---- Search ----
  // The bytes as this document searches for them: checked against the unit size (raises EHexEditor
  // with message) and lower-cased when ignoreCase (ASCII letters).
  std::string PrepareSearchData(std::string_view bytes, bool ignoreCase, std::string_view unitSizeMessage) const;
  // The first position >= start where bytes occur (ASCII letters compared without case when asked).
  std::optional<std::uint64_t> Find(std::string_view bytes, std::uint64_t start, bool ignoreCase) const;

 private:
  struct Step {
    std::uint64_t pos;
    std::string removed;
    std::string inserted;
    std::string description;
    std::uint64_t caretBefore;
    bool modifiedBefore;
    std::vector<bool> changedRemoved;  // the marks of the removed bytes
    std::uint64_t savedGeneration;     // which load or save the marks belong to
  };
  // The marks of [pos, pos + count) replaced by marks.
  void ReplaceMarks(std::uint64_t pos, std::uint64_t count, const std::vector<bool>& marks);
  void Apply(const Step& s, bool forward);
  void InsertOrOverwrite(std::string_view bytes, std::string description);
  std::string ShiftedNibbles(std::uint64_t k, bool insert) const;
  bool ChangeNibbles(bool insert);

  std::string data_;
  std::string fileName_;
  bool modified_ = false;
  // One mark a byte once anything changed; empty while nothing did.
  std::vector<bool> changed_;
  std::uint64_t savedGeneration_ = 0;
  bool readOnly_ = false;
  bool insertMode_ = true;
  bool swapNibbles_ = false;
  int bytesPerRow_ = 16;
  int bytesPerColumn_ = 1;
  int bytesPerUnit_ = 1;
  std::string offsetFormatText_;
  OffsetFormat offsetFormat_;
  std::uint64_t caret_ = 0;
  std::uint64_t anchor_ = 0;
  int nibble_ = 0;
  HexColumn column_ = HexColumn::Hex;
  std::vector<Step> undo_;
  std::vector<Step> redo_;
};

// ---- What the viewer's actions do with the document ---------------------------------------------

struct HexFindData {
  std::string text;
  bool isText = false;
  bool ignoreCase = false;
  std::string searchBytes;
};

struct HexReplaceData {
  std::string findText;
  std::string replaceText;
  bool findIsText = false;
  bool replaceIsText = false;
  bool ignoreCase = false;
  bool replaceAll = false;
  std::string findBytes;
  std::string replaceBytes;
};

// Find Next from the selection: a match becomes the selection and nullopt is returned; otherwise
// the message to show ("No match found."). The search starts one byte on when the selection is the
// previous match (or a one-byte selection for a one-byte search), so repeating it walks on.
std::optional<std::string> HexFindNext(HexDocument& doc, const HexFindData& find);
// Replace (once, from the selection start) or Replace All (from 0) as one undo step; returns the
// message to show ("%d replacemets." for Replace All, else nothing). No match raises EHexEditor
// "No match found.", so does empty find data; unit-size errors raise before anything changes.
// cancel is polled between matches; a cancelled Replace All keeps what it replaced.
std::string HexReplace(HexDocument& doc, const HexReplaceData& replace, const CancelCheck& cancel = {});

// The states of the viewer's actions, from the document and what the frame knows.
struct HexActionStates {
  bool undo = false, redo = false, cut = false, copy = false, paste = false;
  bool insertNibble = false, deleteNibble = false, selectAll = false;
  bool find = false, findNext = false, replace = false;
  std::string undoCaption;  // "Undo: %s"
  std::string bytesPerRowCaption, bytesPerColumnCaption;
  int checkedOffsetFormat = -1;  // 0 Hex, 1 Decimal, 2 Octal, -1 none
  bool readOnlyChecked = false;
};
HexActionStates UpdateActionsState(const HexDocument& doc, bool hasSearchBytes, bool clipboardHasData);

}  // namespace cv
