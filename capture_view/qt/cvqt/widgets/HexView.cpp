/*
 * Shows a HexDocument as a scrollable hex viewer and turns input into calls on that document.
 * UpdateMetrics works out the character width, the line height and the offset width from the font
 * and the document, then sizes the scroll bars. paintEvent lays out the ruler, offsets, hex and
 * character columns through HexX and CharX, and draws only the rows from FirstVisibleRow on; the
 * vertical scroll bar's value is that first row. Keys, clicks and drags call MoveCaret, Select or
 * the typing methods, and Moved then scrolls the caret into view, repaints and emits changed.
 * Edits the document accepts also go through DocumentChanged, so the metrics follow the new size.
 */
#include "cvqt/widgets/HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "cvqt/utils/ByteText.h"

namespace cvqt {
namespace {

// The viewer's colours.
const QColor kBackground(240, 240, 240);
const QColor kActiveField(255, 255, 255);
const QColor kOffsetBack(192, 220, 192);  // money green
const QColor kOffsetText(128, 128, 128);
const QColor kCurrentOffsetBack(128, 128, 128);
const QColor kOddColumn(0, 0, 255);
const QColor kEvenColumn(0, 0, 128);
const QColor kGrid(212, 208, 200);
const QColor kCaretFocused(0, 0, 128);
const QColor kCaretUnfocused(0, 255, 255);
// Bytes changed since the data was loaded or saved.
const QColor kChangedBack(255, 255, 168);
const QColor kChangedText(128, 0, 0);  // maroon
const QColor kSelection(0, 0, 128);
const QColor kSelectionUnfocused(192, 192, 192);

constexpr int kMargin = 4;

// Control codes (below 0x20 and 0x7f to 0x9f) show as kMaskChar; every other byte shows as the
// Latin-1 character with that code.
QChar Shown(unsigned char b) { return b < 0x20 || (b >= 0x7f && b < 0xa0) ? QChar(kMaskChar) : QChar(b); }

}  // namespace

// StrongFocus lets both Tab and a click give the widget the key events that drive the caret.
HexView::HexView(cv::HexDocument& doc, QWidget* parent) : QAbstractScrollArea(parent), doc_(doc) {
  font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setPixelSize(13);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  UpdateMetrics();
}

// The offset column's width comes from the text of the offset Size(), so it must be recomputed
// whenever the size or layout changes; lineH_ leaves 2 px between rows.
void HexView::UpdateMetrics() {
  const QFontMetrics fm(font_);
  charW_ = fm.horizontalAdvance(QLatin1Char('0'));
  lineH_ = fm.height() + 2;
  offsetChars_ = static_cast<int>(doc_.OffsetText(doc_.Size()).size());
  UpdateScrollBars();
}

void HexView::DocumentChanged() {
  UpdateMetrics();
  viewport()->update();
  emit changed();
}

void HexView::SetRulerBase(int base) {
  rulerBase_ = base;
  viewport()->update();
}

// For example, 32 bytes at 16 per row give 3 rows: two full rows and one that holds only the end
// position. An empty document still has 1 row.
std::uint64_t HexView::RowCount() const {
  // One more position than bytes: the caret may stand after the last byte.
  return doc_.Size() / static_cast<std::uint64_t>(doc_.BytesPerRow()) + 1;
}

// The first line is the ruler, so it is taken off; the result is at least 1 even in a tiny
// viewport. For example, a height of 170 with lineH_ 17 gives (170-17)/17 = 9.
int HexView::VisibleRows() const { return std::max(1, (viewport()->height() - lineH_) / lineH_); }

std::uint64_t HexView::FirstVisibleRow() const { return static_cast<std::uint64_t>(verticalScrollBar()->value()); }

// The offset column plus two characters of gap, two characters per byte, and one character of gap
// per column group already passed. With BytesPerColumn 4, i = 5 adds 10 characters for the bytes
// and 1 for the group.
int HexView::HexX(int i) const {
  const int groups = i / doc_.BytesPerColumn();
  return kMargin + (offsetChars_ + 2) * charW_ + i * 2 * charW_ + groups * charW_;
}

// The character column starts one character after the right edge of the hex column, HexX(bpr),
// with one character per byte.
int HexView::CharX(int i) const { return HexX(doc_.BytesPerRow()) + charW_ + i * charW_; }

// The largest first row still lets the last row fit. It is capped at INT32_MAX because QScrollBar
// holds an int. The horizontal range is the content width beyond the viewport.
void HexView::UpdateScrollBars() {
  const auto rows = RowCount();
  const auto maxFirst = rows > static_cast<std::uint64_t>(VisibleRows()) ? rows - VisibleRows() : 0;
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::uint64_t>(maxFirst, INT32_MAX)));
  verticalScrollBar()->setPageStep(VisibleRows());
  const int width = CharX(doc_.BytesPerRow()) + kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

// A resize changes VisibleRows and the viewport width, and both scroll ranges depend on them.
void HexView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font_);
  // Every x below is in content coordinates shifted by dx, so the offset column scrolls sideways
  // with the rest.
  const int dx = -horizontalScrollBar()->value();
  const int bpr = doc_.BytesPerRow();
  const int ascent = QFontMetrics(font_).ascent() + 1;
  const bool focused = hasFocus();
  const int offsetRight = dx + kMargin + (offsetChars_ + 1) * charW_;
  const int charsLeft = dx + CharX(0);
  const int charsRight = dx + CharX(bpr);

  p.fillRect(viewport()->rect(), kBackground);
  p.fillRect(QRect(dx + HexX(0) - charW_ / 2, lineH_, charsRight - dx - HexX(0) + charW_, viewport()->height()),
             kActiveField);
  p.fillRect(QRect(0, 0, offsetRight, viewport()->height()), kOffsetBack);

  // Ruler: the index of each byte in its row, in the ruler's base.
  p.setPen(kOffsetText);
  for (int i = 0; i < bpr; ++i) {
    // The index is taken modulo base squared, so it never has more than two digits; a single digit
    // moves one character right so it lines up with the low nibble. In base 10, i = 123 shows
    // "23". The character column shows only the last digit.
    const QString digits = QString::number(i % (rulerBase_ * rulerBase_), rulerBase_);
    p.drawText(dx + HexX(i) + (digits.size() == 1 ? charW_ : 0), ascent, digits);
    p.drawText(charsLeft + i * charW_, ascent, digits.right(1));
  }
  p.setPen(kGrid);
  p.drawLine(0, lineH_ - 1, viewport()->width(), lineH_ - 1);
  p.drawLine(charsLeft - charW_ / 2, 0, charsLeft - charW_ / 2, viewport()->height());

  const std::string& data = doc_.Data();
  const std::uint64_t size = data.size();
  const std::uint64_t first = FirstVisibleRow();
  // The selection is half-open: selEnd is the first byte past it.
  const std::uint64_t selStart = doc_.SelStart(), selEnd = selStart + doc_.SelCount();
  const std::uint64_t caretRow = doc_.Caret() / bpr;
  // r runs up to and including VisibleRows so a partly visible last row is drawn. A row that
  // starts exactly at size is the end position: it gets an offset but no bytes.
  for (int r = 0; r <= VisibleRows(); ++r) {
    const std::uint64_t row = first + r;
    const std::uint64_t rowStart = row * bpr;
    if (rowStart > size || row >= RowCount()) break;
    const int y = lineH_ + r * lineH_;
    if (row == caretRow) p.fillRect(QRect(0, y, offsetRight, lineH_), kCurrentOffsetBack);
    p.setPen(row == caretRow ? Qt::white : kOffsetText);
    p.drawText(dx + kMargin, y + ascent, QString::fromLatin1(doc_.OffsetText(rowStart)));
    for (int i = 0; i < bpr && rowStart + i < size; ++i) {
      const std::uint64_t pos = rowStart + i;
      const auto b = static_cast<unsigned char>(data[pos]);
      const bool selected = pos >= selStart && pos < selEnd;
      const int hx = dx + HexX(i), cx = charsLeft + i * charW_;
      if (selected) {
        const QColor sel = focused ? kSelection : kSelectionUnfocused;
        // Inside a run, each selected byte's fill reaches the next byte so group gaps are covered.
        // The last byte of the row or of the selection is filled only two characters wide.
        const bool joinNext = pos + 1 < selEnd && i + 1 < bpr;
        p.fillRect(QRect(hx, y, (joinNext ? HexX(i + 1) - HexX(i) : 2 * charW_), lineH_), sel);
        p.fillRect(QRect(cx, y, charW_, lineH_), sel);
      }
      // The selection colour wins: a selected byte is never drawn as changed.
      const bool changed = !selected && doc_.Changed(pos);
      if (changed) {
        p.fillRect(QRect(hx, y, 2 * charW_, lineH_), kChangedBack);
        p.fillRect(QRect(cx, y, charW_, lineH_), kChangedBack);
      }
      // Alternate column groups alternate between two colours.
      const bool odd = (i / doc_.BytesPerColumn()) % 2 == 1;
      p.setPen(selected ? (focused ? Qt::white : Qt::black)
                        : changed ? kChangedText
                                  : (odd ? kOddColumn : kEvenColumn));
      static constexpr char kDigits[] = "0123456789abcdef";
      const QChar hex[2] = {QLatin1Char(kDigits[b >> 4]), QLatin1Char(kDigits[b & 15])};
      p.drawText(hx, y + ascent, QString(hex, 2));
      p.setPen(selected ? (focused ? Qt::white : Qt::black) : changed ? kChangedText : Qt::black);
      p.drawText(cx, y + ascent, QString(Shown(b)));
    }
  }

  // The caret: a frame round the nibble (hex column) or the character it stands on.
  const std::uint64_t caret = doc_.Caret();
  // The caret is framed only when its row is among the rows drawn, including the partial last one.
  if (caretRow >= first && caretRow <= first + VisibleRows()) {
    const int i = static_cast<int>(caret % bpr);
    const int y = lineH_ + static_cast<int>(caretRow - first) * lineH_;
    p.setPen(QPen(focused ? kCaretFocused : kCaretUnfocused, 1));
    p.setBrush(Qt::NoBrush);
    // In the hex column the frame sits on the current nibble, shifted one character for nibble 1,
    // and the matching character gets a thin underline; in the character column it is the other
    // way round.
    if (doc_.Column() == cv::HexColumn::Hex) {
      p.drawRect(QRect(dx + HexX(i) + doc_.Nibble() * charW_, y, charW_ - 1, lineH_ - 1));
      p.drawRect(QRect(charsLeft + i * charW_, y + lineH_ - 2, charW_ - 1, 1));
    } else {
      p.drawRect(QRect(charsLeft + i * charW_, y, charW_ - 1, lineH_ - 1));
      p.drawRect(QRect(dx + HexX(i), y + lineH_ - 2, 2 * charW_ - 1, 1));
    }
  }
}

// The tests run in x order after the horizontal scroll is added, with the ruler checked first by
// y. The hex area reaches up to half a character before the character column.
HexView::Area HexView::AreaAt(QPoint pos) const {
  const int x = pos.x() + horizontalScrollBar()->value();
  if (pos.y() < lineH_) return Area::Ruler;
  if (x < kMargin + (offsetChars_ + 1) * charW_) return Area::Offsets;
  if (x < CharX(0) - charW_ / 2) return Area::Hex;
  if (x < CharX(doc_.BytesPerRow())) return Area::Chars;
  return Area::None;
}

// The row comes from y below the ruler. In the hex area, the byte is the last one whose HexX is at
// or left of x, so a group gap counts toward the byte before it; the second character cell means
// nibble 1. The position is clamped to Size: with 35 bytes, a click on index 8 of row 2 (16 per
// row) gives 40, which becomes 35, the end position.
std::optional<HexView::Hit> HexView::HitTest(QPoint pos) const {
  const Area area = AreaAt(pos);
  if (area != Area::Hex && area != Area::Chars) return std::nullopt;
  const int x = pos.x() + horizontalScrollBar()->value();
  const int bpr = doc_.BytesPerRow();
  const std::uint64_t row = FirstVisibleRow() + static_cast<std::uint64_t>(std::max(0, pos.y() - lineH_) / lineH_);
  Hit hit{0, 0, area == Area::Hex ? cv::HexColumn::Hex : cv::HexColumn::Char};
  int i = 0;
  if (area == Area::Hex) {
    while (i + 1 < bpr && HexX(i + 1) <= x) ++i;
    hit.nibble = x - HexX(i) >= charW_ ? 1 : 0;
  } else {
    i = std::clamp((x - CharX(0)) / charW_, 0, bpr - 1);
  }
  hit.pos = std::min<std::uint64_t>(row * bpr + i, doc_.Size());
  return hit;
}

// Scrolls as little as possible. A caret above the view becomes the first row; one below becomes
// the last full row. With first = 10, 9 rows and the caret on row 20, the value becomes 12.
void HexView::EnsureCaretVisible() {
  const std::uint64_t row = doc_.Caret() / doc_.BytesPerRow();
  const std::uint64_t first = FirstVisibleRow();
  const int rows = VisibleRows();
  if (row < first) {
    verticalScrollBar()->setValue(static_cast<int>(row));
  } else if (row >= first + rows) {
    verticalScrollBar()->setValue(static_cast<int>(row - rows + 1));
  }
}

// The common tail after any change to the caret or selection.
void HexView::Moved(bool) {
  EnsureCaretVisible();
  viewport()->update();
  emit changed();
}

void HexView::keyPressEvent(QKeyEvent* e) {
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const std::uint64_t bpr = doc_.BytesPerRow();
  const std::uint64_t caret = doc_.Caret();
  const std::uint64_t size = doc_.Size();
  const bool hex = doc_.Column() == cv::HexColumn::Hex;
  // shift is passed through, so MoveCaret extends the selection instead of collapsing it.
  auto move = [&](std::uint64_t pos, int nibble = 0) {
    doc_.MoveCaret(pos, nibble, shift);
    Moved(shift);
  };
  const std::uint64_t page = bpr * static_cast<std::uint64_t>(VisibleRows());
  switch (e->key()) {
    case Qt::Key_Left:
      // Without Shift in the hex column, Left and Right step one nibble: Left from nibble 1 stays
      // on the byte at nibble 0, and Left from nibble 0 goes to the previous byte's nibble 1.
      if (hex && !shift && doc_.Nibble() == 1) return move(caret, 0);
      if (caret > 0) move(caret - 1, hex && !shift ? 1 : 0);
      return;
    case Qt::Key_Right:
      // The end position has no byte, so it has no nibble 1 to step to.
      if (hex && !shift && doc_.Nibble() == 0 && caret < size) return move(caret, 1);
      return move(caret + 1);
    case Qt::Key_Up:
      // Up and Down keep the nibble, and they stay put when a whole row would leave the data; Down
      // may land exactly on the end position.
      return move(caret >= bpr ? caret - bpr : caret, doc_.Nibble());
    case Qt::Key_Down:
      return move(caret + bpr <= size ? caret + bpr : caret, doc_.Nibble());
    case Qt::Key_PageUp:
      // Moves by a page of VisibleRows rows. Near the top it goes to the same column in row 0;
      // near the bottom it goes to the end position.
      return move(caret >= page ? caret - page : caret % bpr);
    case Qt::Key_PageDown:
      return move(caret + page <= size ? caret + page : size);
    case Qt::Key_Home:
      return move(ctrl ? 0 : caret - caret % bpr);
    case Qt::Key_End:
      // End goes to the row's last byte, or to the end of the data if that comes first. With 16
      // per row, caret 21 and size 100, it goes to 31; with Ctrl, to the end position.
      return move(ctrl ? size : std::min(size, caret - caret % bpr + bpr - 1));
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      doc_.SetColumn(hex ? cv::HexColumn::Char : cv::HexColumn::Hex);
      return Moved(false);
    case Qt::Key_Insert:
      doc_.SetInsertMode(!doc_.InsertMode());
      return Moved(false);
    case Qt::Key_Delete:
      // DocumentChanged runs only when the document reports a deletion; Moved always runs, since
      // the caret may still have moved.
      if (doc_.DeleteForward()) DocumentChanged();
      return Moved(false);
    case Qt::Key_Backspace:
      if (doc_.DeleteBackward()) DocumentChanged();
      return Moved(false);
    default:
      break;
  }
  const QString text = e->text();
  // Ctrl chords, keys without text and multi-character text go to the base class, which handles
  // the scrolling keys.
  if (ctrl || text.size() != 1 || !text[0].isPrint()) return QAbstractScrollArea::keyPressEvent(e);
  const QChar c = text[0];
  bool edited = false;
  if (hex) {
    bool ok = false;
    // Parsing in base 16 accepts 0 to 9 and a to f in either case; anything else is ignored.
    const int digit = QString(c).toInt(&ok, 16);
    if (ok) edited = doc_.TypeHexDigit(digit);
  } else if (c.unicode() <= 0xFF) {
    edited = doc_.TypeChar(static_cast<std::uint8_t>(c.unicode()));
  }
  if (edited) DocumentChanged();
  Moved(false);
}

void HexView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  const auto hit = HitTest(e->position().toPoint());
  if (!hit) return;
  doc_.SetColumn(hit->column);
  const bool extend = e->modifiers() & Qt::ShiftModifier;
  // With Shift, the existing selection start becomes the drag anchor; otherwise the byte pressed
  // on does.
  dragAnchor_ = extend ? doc_.SelStart() : hit->pos;
  doc_.MoveCaret(hit->pos, hit->nibble, extend);
  dragging_ = true;
  Moved(false);
}

void HexView::mouseMoveEvent(QMouseEvent* e) {
  // The left button must still be held as well as the press flag being set.
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  const auto hit = HitTest(e->position().toPoint());
  if (!hit) return;
  // Dragging selects whole bytes from the one pressed on to the one under the mouse.
  const std::uint64_t start = std::min(dragAnchor_, hit->pos);
  // The end is exclusive and clamped to Size, so dragging onto the end position selects nothing
  // past the data. With anchor 5 and a hit at 2, the start is 2, the end 6 and the count 4.
  const std::uint64_t end = std::min(std::max(dragAnchor_, hit->pos) + 1, doc_.Size());
  doc_.Select(start, end > start ? end - start : 0);
  Moved(true);
}

// Focus changes the caret and selection colours, so the view is repainted.
void HexView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
}

// The unfocused caret and selection colours apply now.
void HexView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

}  // namespace cvqt
