// The hex widget: offsets, a ruler, the bytes in hex and as characters. It paints only the rows in
// view, so the size of the data costs nothing per frame, and turns keys and clicks into calls on the
// hex document it shows (which the caller owns and which outlives the widget).
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>

#include "cv/HexDocument.h"

namespace cvqt {

class HexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Area { Offsets, Ruler, Hex, Chars, None };

  explicit HexView(cv::HexDocument& doc, QWidget* parent = nullptr);

  cv::HexDocument& Document() { return doc_; }
  // Call after changing the document from outside (new data, layout, formats).
  void DocumentChanged();
  void SetRulerBase(int base);
  int RulerBase() const { return rulerBase_; }
  Area AreaAt(QPoint viewportPos) const;
  // Scrolls so the caret is in view.
  void EnsureCaretVisible();
  std::uint64_t FirstVisibleRow() const;
  int VisibleRows() const;

 signals:
  // The bytes, the caret or the selection changed.
  void changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  struct Hit {
    std::uint64_t pos;
    int nibble;
    cv::HexColumn column;
  };
  void UpdateMetrics();
  void UpdateScrollBars();
  std::uint64_t RowCount() const;
  int HexX(int indexInRow) const;   // left of a byte's hex digits, in content coordinates
  int CharX(int indexInRow) const;  // left of a byte's character
  std::optional<Hit> HitTest(QPoint viewportPos) const;
  void Moved(bool extend);

  cv::HexDocument& doc_;
  QFont font_;
  int charW_ = 8;
  int lineH_ = 16;
  int offsetChars_ = 10;
  int rulerBase_ = 16;
  bool dragging_ = false;
  std::uint64_t dragAnchor_ = 0;
};

}  // namespace cvqt
