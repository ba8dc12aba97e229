#include "app/ui/theme/icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quelma {

namespace {

constexpr double kStroke = 1.8;

void strokeIcon(QPainter& p, QuelmaIcon icon) {
  QPainterPath path;
  switch (icon) {
    case QuelmaIcon::home:
      path.moveTo(3.5, 11);
      path.lineTo(12, 4);
      path.lineTo(20.5, 11);
      path.moveTo(6, 9.5);
      path.lineTo(6, 20);
      path.lineTo(18, 20);
      path.lineTo(18, 9.5);
      path.addRect(10, 14, 4, 6);
      break;
    case QuelmaIcon::devices:
      path.addRoundedRect(2.5, 5, 14, 10, 1.5, 1.5);
      path.moveTo(6, 19);
      path.lineTo(13, 19);
      path.addRoundedRect(17, 8, 4.5, 11, 1.2, 1.2);
      break;
    case QuelmaIcon::security:
      path.moveTo(12, 3);
      path.lineTo(19.5, 6);
      path.lineTo(19.5, 11.5);
      path.cubicTo(19.5, 16, 16.3, 19.4, 12, 21);
      path.cubicTo(7.7, 19.4, 4.5, 16, 4.5, 11.5);
      path.lineTo(4.5, 6);
      path.closeSubpath();
      path.moveTo(8.8, 12);
      path.lineTo(11.2, 14.4);
      path.lineTo(15.4, 10);
      break;
    case QuelmaIcon::settings: {
      path.addEllipse(QPointF(12, 12), 3, 3);
      QPainterPath gear;
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        QPainterPath tooth;
        tooth.moveTo(-1.6, -8.5);
        tooth.lineTo(1.6, -8.5);
        path.addPath(t.map(tooth));
      }
      path.addEllipse(QPointF(12, 12), 7, 7);
      break;
    }
    case QuelmaIcon::lightMode:
      path.addEllipse(QPointF(12, 12), 4, 4);
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        QPainterPath ray;
        ray.moveTo(0, -7);
        ray.lineTo(0, -9.2);
        path.addPath(t.map(ray));
      }
      break;
    case QuelmaIcon::darkMode:
      path.moveTo(19.5, 14.5);
      path.cubicTo(15, 16.5, 8.5, 13, 9.5, 4.5);
      path.cubicTo(5.5, 6, 3.5, 10, 4.5, 14);
      path.cubicTo(5.8, 19, 12, 21.5, 16.3, 18.6);
      path.cubicTo(17.8, 17.6, 18.9, 16.2, 19.5, 14.5);
      break;
    case QuelmaIcon::copy:
      path.addRoundedRect(8.5, 8.5, 11.5, 11.5, 2, 2);
      path.moveTo(15.5, 5.5);
      path.lineTo(15.5, 5);
      path.cubicTo(15.5, 4.2, 14.8, 4, 14, 4);
      path.lineTo(5.5, 4);
      path.cubicTo(4.7, 4, 4, 4.7, 4, 5.5);
      path.lineTo(4, 14);
      path.cubicTo(4, 14.8, 4.7, 15.5, 5.5, 15.5);
      break;
    case QuelmaIcon::check:
      path.moveTo(5, 12.5);
      path.lineTo(9.5, 17);
      path.lineTo(19, 7.5);
      break;
    case QuelmaIcon::checkCircle:
      path.addEllipse(QPointF(12, 12), 8.5, 8.5);
      path.moveTo(8.2, 12.2);
      path.lineTo(10.9, 14.9);
      path.lineTo(15.9, 9.6);
      break;
    case QuelmaIcon::link:
      path.addRoundedRect(QRectF(3, 8.5, 10, 7), 3.5, 3.5);
      path.addRoundedRect(QRectF(11, 8.5, 10, 7), 3.5, 3.5);
      break;
    case QuelmaIcon::desktop:
      path.addRoundedRect(3, 4.5, 18, 12, 1.8, 1.8);
      path.moveTo(12, 16.5);
      path.lineTo(12, 20);
      path.moveTo(8, 20);
      path.lineTo(16, 20);
      break;
    case QuelmaIcon::laptop:
      path.addRoundedRect(5, 5, 14, 10, 1.5, 1.5);
      path.moveTo(2.5, 18.5);
      path.lineTo(21.5, 18.5);
      break;
    case QuelmaIcon::phone:
      path.addRoundedRect(7, 2.5, 10, 19, 2.2, 2.2);
      path.moveTo(10.5, 18.5);
      path.lineTo(13.5, 18.5);
      break;
    case QuelmaIcon::key:
      path.addEllipse(QPointF(8, 15.5), 4, 4);
      path.moveTo(10.9, 12.6);
      path.lineTo(19.5, 4);
      path.moveTo(16, 7.5);
      path.lineTo(18.5, 10);
      path.moveTo(18, 5.5);
      path.lineTo(20.5, 8);
      break;
    case QuelmaIcon::info:
      path.addEllipse(QPointF(12, 12), 8.5, 8.5);
      path.moveTo(12, 11);
      path.lineTo(12, 16.5);
      path.moveTo(12, 7.6);
      path.lineTo(12, 7.8);
      break;
    case QuelmaIcon::close:
      path.moveTo(6.5, 6.5);
      path.lineTo(17.5, 17.5);
      path.moveTo(17.5, 6.5);
      path.lineTo(6.5, 17.5);
      break;
    case QuelmaIcon::eye:
      path.moveTo(2.5, 12);
      path.cubicTo(5, 7, 8.5, 5.5, 12, 5.5);
      path.cubicTo(15.5, 5.5, 19, 7, 21.5, 12);
      path.cubicTo(19, 17, 15.5, 18.5, 12, 18.5);
      path.cubicTo(8.5, 18.5, 5, 17, 2.5, 12);
      path.addEllipse(QPointF(12, 12), 3, 3);
      break;
    case QuelmaIcon::stop:
      path.addEllipse(QPointF(12, 12), 8.5, 8.5);
      path.addRoundedRect(9, 9, 6, 6, 1, 1);
      break;
    case QuelmaIcon::warning:
      path.moveTo(12, 3.5);
      path.lineTo(21.5, 20);
      path.lineTo(2.5, 20);
      path.closeSubpath();
      path.moveTo(12, 9.5);
      path.lineTo(12, 14);
      path.moveTo(12, 16.8);
      path.lineTo(12, 17);
      break;
    case QuelmaIcon::share:
      path.addEllipse(QPointF(17.5, 5.5), 2.6, 2.6);
      path.addEllipse(QPointF(6.5, 12), 2.6, 2.6);
      path.addEllipse(QPointF(17.5, 18.5), 2.6, 2.6);
      path.moveTo(8.8, 10.7);
      path.lineTo(15.2, 6.8);
      path.moveTo(8.8, 13.3);
      path.lineTo(15.2, 17.2);
      break;
    case QuelmaIcon::update:
      // A circular arrow around a downward one: a new build to install.
      path.arcMoveTo(4, 4, 16, 16, 60);
      path.arcTo(4, 4, 16, 16, 60, 300);
      path.moveTo(17.2, 3.6);
      path.lineTo(16, 6.9);
      path.lineTo(19.4, 7.6);
      path.moveTo(12, 8);
      path.lineTo(12, 15.5);
      path.moveTo(9.2, 12.8);
      path.lineTo(12, 15.5);
      path.lineTo(14.8, 12.8);
      break;
    case QuelmaIcon::openInNew:
      path.moveTo(11, 5);
      path.lineTo(6, 5);
      path.cubicTo(5.4, 5, 5, 5.4, 5, 6);
      path.lineTo(5, 18);
      path.cubicTo(5, 18.6, 5.4, 19, 6, 19);
      path.lineTo(18, 19);
      path.cubicTo(18.6, 19, 19, 18.6, 19, 18);
      path.lineTo(19, 13);
      path.moveTo(14, 5);
      path.lineTo(19, 5);
      path.lineTo(19, 10);
      path.moveTo(19, 5);
      path.lineTo(11.5, 12.5);
      break;
    case QuelmaIcon::clipboard:
      path.addRoundedRect(5, 5, 14, 16, 2, 2);
      path.addRoundedRect(9, 3, 6, 4, 1, 1);
      break;
    case QuelmaIcon::verified:
      path.moveTo(12, 2.8);
      path.lineTo(14.5, 4.8);
      path.lineTo(17.7, 4.6);
      path.lineTo(18.5, 7.7);
      path.lineTo(21, 9.7);
      path.lineTo(19.8, 12.7);
      path.lineTo(21, 15.6);
      path.lineTo(18.3, 17.3);
      path.lineTo(17.5, 20.4);
      path.lineTo(14.4, 20.1);
      path.lineTo(12, 22);
      path.lineTo(9.6, 20.1);
      path.lineTo(6.5, 20.4);
      path.lineTo(5.7, 17.3);
      path.lineTo(3, 15.6);
      path.lineTo(4.2, 12.7);
      path.lineTo(3, 9.7);
      path.lineTo(5.5, 7.7);
      path.lineTo(6.3, 4.6);
      path.lineTo(9.5, 4.8);
      path.closeSubpath();
      path.moveTo(8.5, 12.3);
      path.lineTo(11, 14.8);
      path.lineTo(15.8, 10);
      break;
  }
  p.drawPath(path);
}

class VectorIconEngine final : public QIconEngine {
public:
  VectorIconEngine(QuelmaIcon icon, QColor colour) : _icon(icon), _colour(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor colour = _colour;
    if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4);
    paintIcon(*painter, rect, _icon, colour);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new VectorIconEngine(_icon, _colour); }

private:
  QuelmaIcon _icon;
  QColor _colour;
};

}  // namespace

void paintIcon(QPainter& painter, const QRectF& rect, QuelmaIcon icon, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(rect.topLeft());
  const double scale = std::min(rect.width(), rect.height()) / 24.0;
  painter.scale(scale, scale);
  QPen pen(colour, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  strokeIcon(painter, icon);
  painter.restore();
}

QIcon makeIcon(QuelmaIcon icon, const QColor& colour) { return QIcon(new VectorIconEngine(icon, colour)); }

}  // namespace quelma
