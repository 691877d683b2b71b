/*
 * Exercises HexDocument together with the free functions HexFindNext, HexReplace and
 * UpdateActionsState. Searches start at the selection and select what they find. A find miss comes
 * back as a returned message, while replace misses and unit-size errors are thrown as EHexEditor.
 * Edits go on one undo stack whose top step has a name, and each byte carries a changed mark
 * measured against the last load or save. Each test builds its own document through Doc, so no
 * state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "cv/HexDocument.h"

namespace cv {
namespace {

HexDocument Doc(std::string bytes) {
  HexDocument d;
  d.Load(std::move(bytes));
  return d;
}

HexFindData FindText(std::string text, bool ignoreCase = false) { return {text, true, ignoreCase, text}; }

TEST(HexFind, FindNextWalksOnAfterOneAndMultiByteMatches) {
  for (const char* needle : {"a", "ab"}) {
    HexDocument d = Doc("xab-ab-ab");
    const auto find = FindText(needle);
    std::vector<std::uint64_t> found;
    for (int i = 0; i < 3; ++i) {
      // A hit returns nullopt and selects the match, which is why SelectedBytes then equals the
      // needle.
      EXPECT_EQ(HexFindNext(d, find), std::nullopt) << needle;
      found.push_back(d.SelStart());
      EXPECT_EQ(d.SelectedBytes(), needle);
    }
    EXPECT_EQ(found, (std::vector<std::uint64_t>{1, 4, 7})) << needle;
    // The fourth search, starting after offset 7, finds nothing and reports the miss as a returned
    // string rather than an exception.
    EXPECT_EQ(HexFindNext(d, find), std::string("No match found.")) << needle;
    EXPECT_EQ(d.SelStart(), 7u);  // a miss leaves the selection
  }
}

// Trace: from caret 2 in "ABCabc" the "AB" at 0 is behind the search, so the case-blind search
// lands on 3; from caret 0 a case-kept "ab" also reaches 3.
TEST(HexFind, FindNextStartsAtTheSelectionCaseRulesAndUnitSize) {
  HexDocument d = Doc("ABCabc");
  d.MoveCaret(2);
  EXPECT_EQ(HexFindNext(d, FindText("ab", /*ignoreCase=*/true)), std::nullopt);
  EXPECT_EQ(d.SelStart(), 3u);
  d.MoveCaret(0);
  EXPECT_EQ(HexFindNext(d, FindText("ab")), std::nullopt);
  EXPECT_EQ(d.SelStart(), 3u);  // case kept: "AB" does not match

  d.SetBytesPerUnit(2);
  d.MoveCaret(0);
  try {
    (void)HexFindNext(d, FindText("abc"));
    ADD_FAILURE() << "no unit-size error";
  } catch (const EHexEditor& e) {
    EXPECT_STREQ(e.what(), "Size of data to search for must be a multiple of Bytes per unit");
  }
  d.MoveCaret(6);
  EXPECT_EQ(HexFindNext(d, FindText("ab")), std::string("No match found."));  // start at the end
}

// Each replace-all runs in one call whose message counts the replacements, and a single Undo
// restores the input and clears Modified, so the whole run is one undo step. In "banana", "ana"
// matches at 1 and the next search starts at 4, where only "na" is left, giving "bAna". In "aaaa",
// four "a" to "aa" swaps show that the search resumes after each inserted replacement.
TEST(HexReplace, ReplaceAllCountsAndIsOneUndoStep) {
  struct Case {
    const char* data;
    const char* find;
    const char* repl;
    bool ignoreCase;
    const char* result;
    const char* message;
  } cases[] = {
      {"banana", "a", "", false, "bnn", "3 replacemets."},
      {"banana", "ana", "A", false, "bAna", "1 replacemets."},   // no overlapping matches
      {"aaaa", "a", "aa", false, "aaaaaaaa", "4 replacemets."},  // never looks inside a replacement
      {"xAx", "a", "b", true, "xbx", "1 replacemets."},
  };
  for (const auto& c : cases) {
    HexDocument d = Doc(c.data);
    HexReplaceData r;
    r.findBytes = c.find;
    r.replaceBytes = c.repl;
    r.ignoreCase = c.ignoreCase;
    r.replaceAll = true;
    EXPECT_EQ(HexReplace(d, r), c.message) << c.data;
    EXPECT_EQ(d.Data(), c.result) << c.data;
    EXPECT_TRUE(d.Modified());
    EXPECT_TRUE(d.Undo());
    EXPECT_EQ(d.Data(), c.data);
    EXPECT_FALSE(d.Modified());
  }
}

// From caret 1 in "a-a-a" the first "a" is at 2. Replacing it once with "XY" returns an empty
// message, grows the data by one byte and leaves the new bytes selected.
TEST(HexReplace, OnceFromTheSelectionErrorsAndCancel) {
  HexDocument d = Doc("a-a-a");
  d.MoveCaret(1);
  HexReplaceData r;
  r.findBytes = "a";
  r.replaceBytes = "XY";
  EXPECT_EQ(HexReplace(d, r), "");
  EXPECT_EQ(d.Data(), "a-XY-a");
  EXPECT_EQ(d.SelectedBytes(), "XY");

  auto message = [&](HexReplaceData rd) {
    try {
      (void)HexReplace(d, rd);
    } catch (const EHexEditor& e) {
      return std::string(e.what());
    }
    return std::string("(none)");
  };
  r.findBytes = "z";
  EXPECT_EQ(message(r), "No match found.");
  r.findBytes = "";  // would match everywhere and never end
  r.replaceAll = true;
  EXPECT_EQ(message(r), "No match found.");
  // With two-byte units, "a-" passes and the one-byte "x" fails as replacement data. Switching the
  // search to the one-byte "a" makes both sizes wrong, and the search-size error is the one
  // reported.
  d.SetBytesPerUnit(2);
  r.findBytes = "a-";
  r.replaceBytes = "x";
  EXPECT_EQ(message(r), "Size of replacement data must be a multiple of Bytes per unit");
  r.findBytes = "a";
  EXPECT_EQ(message(r), "Size of data to search for must be a multiple of Bytes per unit");
  EXPECT_EQ(d.Data(), "a-XY-a");  // errors change nothing

  d.SetBytesPerUnit(1);
  HexDocument many = Doc("aaaa");
  r.findBytes = "a";
  r.replaceBytes = "b";
  // The third argument is a stop check that answers true on its second call; the run ends with
  // only two of the four bytes replaced and counted.
  int polls = 0;
  EXPECT_EQ(HexReplace(many, r, [&] { return ++polls == 2; }), "2 replacemets.");
  EXPECT_EQ(many.Data(), "bbaa");
}

TEST(HexEditing, TypingUndoRedoWithDescriptions) {
  HexDocument d = Doc(std::string("\x11\x22", 2));
  d.SetInsertMode(false);
  EXPECT_TRUE(d.TypeHexDigit(0xA));  // high half of byte 0
  EXPECT_TRUE(d.TypeHexDigit(0xB));  // low half
  EXPECT_EQ(d.Data(), std::string("\xab\x22", 2));
  EXPECT_EQ(d.Caret(), 1u);
  EXPECT_EQ(d.UndoDescription(), "Overwrite");
  d.SetInsertMode(true);
  // In insert mode a single digit creates a new byte with the digit in its high half, so 0x3
  // becomes 0x30.
  EXPECT_TRUE(d.TypeHexDigit(0x3));  // inserts a byte 0x30 before 0x22
  EXPECT_EQ(d.Data(), std::string("\xab\x30\x22", 3));
  EXPECT_EQ(d.UndoDescription(), "Insert");
  d.SetColumn(HexColumn::Char);
  d.MoveCaret(3);
  EXPECT_TRUE(d.TypeChar('z'));  // appends at the end
  EXPECT_EQ(d.Data(), std::string("\xab\x30\x22z", 4));

  while (d.Undo()) {
  }
  EXPECT_EQ(d.Data(), std::string("\x11\x22", 2));
  EXPECT_FALSE(d.Modified());
  EXPECT_TRUE(d.Redo());
  // Two redos are needed to get back to 0xAB 0x22, so each overwritten digit was its own undo
  // step.
  EXPECT_TRUE(d.Redo());
  EXPECT_EQ(d.Data(), std::string("\xab\x22", 2));
  d.Select(0, 1);
  EXPECT_EQ(d.Cut(), "\xab");
  EXPECT_FALSE(d.CanRedo());  // a new change drops the redo steps
  EXPECT_EQ(d.UndoDescription(), "Cut");

  d.SetReadOnly(true);
  EXPECT_FALSE(d.TypeHexDigit(1));
  EXPECT_FALSE(d.Paste("x"));
  EXPECT_FALSE(d.DeleteForward());
  EXPECT_EQ(d.Data(), "\x22");
}

// The marks of every byte as a string: '*' changed, '.' not.
std::string Marks(const HexDocument& d) {
  std::string out;
  for (std::uint64_t i = 0; i < d.Size(); ++i) out += d.Changed(i) ? '*' : '.';
  return out;
}

TEST(HexEditing, ChangedBytesFollowEditsUndoAndSave) {
  HexDocument d;
  d.Load("abcdef");
  EXPECT_EQ(Marks(d), "......");
  d.MoveCaret(2);
  d.Paste("XY");  // inserted: the bytes after it shift with their marks
  EXPECT_EQ(Marks(d), "..**....");
  d.Select(5, 2);
  d.Paste("Z");  // "de" replaced by one byte
  EXPECT_EQ(d.Data(), "abXYcZf");
  EXPECT_EQ(Marks(d), "..**.*.");
  d.Undo();
  EXPECT_EQ(Marks(d), "..**....");
  d.Redo();
  EXPECT_EQ(Marks(d), "..**.*.");

  // Saved: nothing marked; undoing a change made before the save marks what differs from the file.
  d.MarkSaved();
  EXPECT_EQ(Marks(d), ".......");
  EXPECT_FALSE(d.Modified());
  // Undoing the "Z" paste made before the save restores "de" at offsets 5 and 6, and exactly those
  // two bytes become marked.
  d.Undo();
  EXPECT_EQ(d.Data(), "abXYcdef");
  EXPECT_EQ(Marks(d), ".....**.");
  // A change made after the save and undone leaves its bytes unmarked.
  d.MoveCaret(0);
  d.Paste("Q");
  EXPECT_EQ(Marks(d), "*.....**.");
  d.Undo();
  EXPECT_EQ(Marks(d), ".....**.");
  // Deleting bytes takes their marks with them; a new load forgets all.
  d.Select(4, 3);
  d.DeleteForward();
  EXPECT_EQ(Marks(d), ".....");
  d.Load("xyz");
  EXPECT_EQ(Marks(d), "...");
}

TEST(HexEditing, PasteOverwritesOrInserts) {
  HexDocument d = Doc("abcd");
  d.MoveCaret(1);
  d.Paste("XY");
  EXPECT_EQ(d.Data(), "aXYbcd");
  d.SetInsertMode(false);
  d.MoveCaret(5);
  d.Paste("123");  // overwrites the last byte and extends
  EXPECT_EQ(d.Data(), "aXYbc123");
  d.Select(0, 3);
  d.Paste("-");  // a selection is replaced in either mode
  EXPECT_EQ(d.Data(), "-bc123");
}

// A nibble insert shifts every later half-byte right and adds one byte. A nibble delete shifts
// them left and fills the last low half with 0, keeping the size. Trace: inserting at byte 0, high
// half, turns the halves 1 2 3 4 into 0 1 2 3 4 0, which is 01 23 40.
TEST(HexEditing, NibbleInsertAndDelete) {
  struct Case {
    std::string data;
    HexColumn column;
    std::uint64_t caret;
    int nibble;
    bool insert;
    std::string result;
  } cases[] = {
      {"\x12\x34", HexColumn::Hex, 0, 0, true, std::string("\x01\x23\x40", 3)},
      {"\x12\x34", HexColumn::Hex, 0, 1, true, std::string("\x10\x23\x40", 3)},   // odd digit: low half
      {"\x12\x34", HexColumn::Char, 1, 0, true, std::string("\x12\x03\x40", 3)},  // char column: high half
      {"\x12\x34", HexColumn::Hex, 2, 0, true, std::string("\x12\x34\x00", 3)},   // at the end
      {"\x12\x34", HexColumn::Hex, 0, 0, false, std::string("\x23\x40", 2)},
      {"\x12\x34", HexColumn::Hex, 1, 1, false, std::string("\x12\x30", 2)},
  };
  for (const auto& c : cases) {
    HexDocument d = Doc(c.data);
    d.SetColumn(c.column);
    d.MoveCaret(c.caret, c.nibble);
    EXPECT_TRUE(c.insert ? d.InsertNibble() : d.DeleteNibble());
    EXPECT_EQ(d.Data(), c.result) << c.caret << "/" << c.nibble << (c.insert ? " insert" : " delete");
    EXPECT_EQ(d.UndoDescription(), c.insert ? "Insert Nibble" : "Delete Nibble");
    d.Undo();
    EXPECT_EQ(d.Data(), c.data);
  }
  HexDocument end = Doc("\x12");
  end.MoveCaret(1);
  EXPECT_FALSE(end.DeleteNibble());  // nothing after the caret
}

// UpdateActionsState reads the document plus two outside facts, whether search bytes exist and
// whether the clipboard has data, and returns an enabled flag and captions for each action.
TEST(HexActions, StatesFollowDataReadOnlySearchAndFormats) {
  HexDocument empty;
  auto s = UpdateActionsState(empty, /*hasSearchBytes=*/true, /*clipboardHasData=*/true);
  EXPECT_FALSE(s.find || s.findNext || s.selectAll || s.replace || s.deleteNibble || s.copy || s.undo);
  EXPECT_TRUE(s.insertNibble && s.paste);
  EXPECT_EQ(s.undoCaption, "Undo: ");
  EXPECT_EQ(s.checkedOffsetFormat, 0);
  EXPECT_EQ(s.bytesPerRowCaption, "Bytes Per Row: 16");
  EXPECT_EQ(s.bytesPerColumnCaption, "Bytes Per Column: 1");

  HexDocument d = Doc("abc");
  d.Select(0, 2);
  d.Paste("x");
  d.Select(0, 1);
  d.SetBytesPerRow(8);
  d.SetOffsetFormat(kOffsetFormatOct);
  s = UpdateActionsState(d, false, false);
  EXPECT_TRUE(s.find && s.selectAll && s.replace && s.deleteNibble && s.cut && s.copy && s.undo);
  EXPECT_FALSE(s.findNext || s.paste || s.redo);
  EXPECT_EQ(s.undoCaption, "Undo: Paste");
  EXPECT_EQ(s.bytesPerRowCaption, "Bytes Per Row: 8");
  EXPECT_EQ(s.checkedOffsetFormat, 2);

  d.SetReadOnly(true);
  s = UpdateActionsState(d, true, true);
  EXPECT_TRUE(s.readOnlyChecked && s.findNext && s.copy);
  EXPECT_FALSE(s.cut || s.paste || s.undo || s.replace || s.insertNibble || s.deleteNibble);
  d.SetOffsetFormat("8:|");
  // A format that parses but is none of the three built-ins checks no menu entry, which gives -1.
  EXPECT_EQ(UpdateActionsState(d, true, true).checkedOffsetFormat, -1);
  EXPECT_THROW(d.SetOffsetFormat("junk"), EHexEditor);
}

}  // namespace
}  // namespace cv
