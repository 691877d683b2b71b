/*
 * Builds the in-process drag payload that holds a request. The constructor registers the marker
 * format with empty bytes, and GridDrag accepts only this class with a non-null request.
 */
#include "cvqt/utils/GridDrag.h"

#include "wi/Request.h"

namespace cvqt {

ThttpGridDragControlObjectEx::ThttpGridDragControlObjectEx(vx::Ref<wi::IwiRequest> request)
    : request_(std::move(request)) {
  setData(MimeType(), QByteArray());
}

ThttpGridDragControlObjectEx::~ThttpGridDragControlObjectEx() = default;

QString ThttpGridDragControlObjectEx::MimeType() { return QStringLiteral("application/x-ombrix-grid-request"); }

const ThttpGridDragControlObjectEx* GridDrag(const QMimeData* data) {
  auto* drag = qobject_cast<const ThttpGridDragControlObjectEx*>(data);
  return drag && drag->Request() ? drag : nullptr;
}

}  // namespace cvqt
