// Paints the request grid's own cells: the Timeline column (the request's phases on the span of its
// group, or of all requests) and the Starred column (a star, set or not, toggled by a click: the
// grid's only input). Every other cell is painted as usual.
#pragma once

#include <QStyledItemDelegate>

namespace cvqt {

class RequestGridModel;

class RequestGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  RequestGridDelegate(RequestGridModel& model, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }

 private:
  RequestGridModel& model_;
};

}  // namespace cvqt
