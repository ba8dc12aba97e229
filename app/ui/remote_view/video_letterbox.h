#pragma once
// Where a video of one size goes inside an area of another: as large as fits, aspect kept,
// centred, with bars on two sides.

#include <QRectF>
#include <QSizeF>

namespace quelma {

struct VideoLetterbox {
  // Empty when any of the four dimensions is not above 0.
  static QRectF fit(QSizeF video, QSizeF area);
};

}  // namespace quelma
