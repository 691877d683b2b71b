/*
 * Paints the request grid's Timeline and Starred cells and handles star clicks. paint hands every
 * cell that has no record, or is in another column, to the default painting. A Starred cell gets
 * the default background and then a star character coloured by the engine's value. A Timeline cell
 * gets a background and selection frame, then the request's start and completion ticks are mapped
 * into the span's rectangle and its phases are drawn through DrawRequestTimeline. editorEvent
 * turns a left-button release on a star into a setData of the negated value, and createEditor
 * returns null, so no editor ever opens.
 */
#include "cvqt/widgets/RequestGridDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "cv/GridColumns.h"
#include "cvqt/models/RequestGridModel.h"
#include "wi/Request.h"
#include "cvqt/widgets/TimelinePaint.h"

namespace cvqt {

using cv::GridColumn;

RequestGridDelegate::RequestGridDelegate(RequestGridModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void RequestGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A negative record means the row has no request behind it.
  const int32_t record = model_.RecordAt(index);
  const GridColumn column = RequestGridModel::ColumnAt(index.column());
  if (record < 0 || (column != GridColumn::TimeLine && column != GridColumn::Starred)) {
    QStyledItemDelegate::paint(p, option, index);
    return;
  }
  auto request = model_.Engine().RequestAt(record);
  if (!request) return;
  if (column == GridColumn::Starred) {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    // The style draws the background and selection with the text cleared, so only the star is
    // drawn over it.
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
    const bool starred = model_.Engine().Value(record, column).number != 0;
    p->save();
    p->setPen(starred ? QColor(0xE0, 0xA0, 0x00) : QColor(0xA0, 0xA0, 0xA0));
    p->drawText(option.rect, Qt::AlignCenter, QString(QChar(starred ? 0x2605 : 0x2606)));
    p->restore();
    return;
  }
  // Timeline: the row's background (a light shade of the selection on a selected row, so the phases
  // stay readable) with the request's phases on its span's axis.
  QColor background = option.features & QStyleOptionViewItem::Alternate ? option.palette.alternateBase().color()
                                                                        : option.palette.base().color();
  if (option.state & QStyle::State_Selected) {
    const QColor h = option.palette.highlight().color();
    // One third highlight, two thirds white. For example, a highlight of (0,120,215) gives
    // (170,210,255).
    background = QColor((h.red() + 2 * 255) / 3, (h.green() + 2 * 255) / 3, (h.blue() + 2 * 255) / 3);
  }
  p->fillRect(option.rect, background);
  if (option.state & QStyle::State_Selected) {
    p->save();
    p->setPen(option.palette.highlight().color());
    p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    p->restore();
  }
  const auto span = cv::TimelineSpan(*request, model_.TextContext());
  if (!span) return;
  uint32_t start = 0, complete = 0;
  {
    // The timing values are read while the request is locked, and the lock is released before any
    // painting.
    wi::RequestLock lock(request.get());
    auto timing = request->GetTimingInfos();
    if (!timing) return;
    start = timing->GetStartTick();
    complete = timing->GetRequestComplete();
  }
  cv::Rect bar;
  // The bar area is inset 2 px at the sides and 3 px at the top and bottom; nothing is drawn when
  // MapSpanToRect returns false.
  if (cv::MapSpanToRect(span->start, span->end, start, bar, FromQRect(option.rect.adjusted(2, 3, -2, -3)), complete))
    DrawRequestTimeline(*p, *request, ToQRect(bar));
}

bool RequestGridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  // Only a left-button release on a Starred cell that has a record toggles the star; every other
  // event goes to the base class.
  if (RequestGridModel::ColumnAt(index.column()) == GridColumn::Starred && model_.RecordAt(index) >= 0 &&
      event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Posted at once: the request is starred on the click, without an editor.
    return model->setData(index, !index.data(Qt::EditRole).toBool(), Qt::EditRole);
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace cvqt
