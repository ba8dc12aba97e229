#include "app/ui/remote_view/video_letterbox.h"

namespace quelma {

QRectF VideoLetterbox::fit(QSizeF video, QSizeF area) {
  if (!(video.width() > 0) || !(video.height() > 0) || !(area.width() > 0) || !(area.height() > 0)) return {};
  const double ratio = video.width() / video.height();
  QSizeF size;
  if (area.width() / area.height() > ratio) {
    size = QSizeF(ratio * area.height(), area.height());
  } else {
    size = QSizeF(area.width(), area.width() / ratio);
  }
  return QRectF(QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

}  // namespace quelma
