// What a row dragged from the request grid carries, for the windows that take such drops (the
// request builder).
#pragma once

#include <QMimeData>

#include "vx/GenUtil.h"

namespace wi {
struct IwiRequest;
}

namespace cvqt {

// The grid's focused request when the drag began (possibly null). In-process only: other programs
// see a marker format without data, never the request.
class ThttpGridDragControlObjectEx : public QMimeData {
  Q_OBJECT
 public:
  explicit ThttpGridDragControlObjectEx(vx::Ref<wi::IwiRequest> request);
  ~ThttpGridDragControlObjectEx() override;
  static QString MimeType();
  const vx::Ref<wi::IwiRequest>& Request() const { return request_; }

 private:
  vx::Ref<wi::IwiRequest> request_;
};

// The grid drag of this process that carries a request; null for any other drag.
const ThttpGridDragControlObjectEx* GridDrag(const QMimeData* data);

}  // namespace cvqt
