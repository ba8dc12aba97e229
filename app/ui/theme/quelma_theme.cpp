#include "app/ui/theme/quelma_theme.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace quelma {

namespace {

QuelmaPalette& current() {
  static QuelmaPalette palette = QuelmaPalette::light();
  return palette;
}

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

void restyle(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

const QuelmaPalette& QuelmaTheme::palette() { return current(); }

void QuelmaTheme::apply(QWidget* root, const QuelmaPalette& palette) {
  current() = palette;
  if (root == nullptr) return;
  QPalette qt = root->palette();
  qt.setColor(QPalette::Window, palette.canvas);
  qt.setColor(QPalette::WindowText, palette.text);
  qt.setColor(QPalette::Base, palette.fieldFill);
  qt.setColor(QPalette::Text, palette.text);
  qt.setColor(QPalette::Button, palette.cardSurface);
  qt.setColor(QPalette::ButtonText, palette.text);
  qt.setColor(QPalette::Highlight, palette.primary);
  qt.setColor(QPalette::HighlightedText, Qt::white);
  qt.setColor(QPalette::PlaceholderText, palette.mutedText);
  qt.setColor(QPalette::ToolTipBase, palette.cardSurface);
  qt.setColor(QPalette::ToolTipText, palette.text);
  root->setPalette(qt);
  root->setStyleSheet(styleSheet(palette));
  // Painted components read the palette in paintEvent: repaint the whole tree.
  root->update();
  for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

QString QuelmaTheme::styleSheet(const QuelmaPalette& p) {
  QString s;
  s += QStringLiteral("QWidget { color: %1; font-size: 13.5px; }\n").arg(rgba(p.text));
  s += QStringLiteral(
           "QLabel[role=\"display\"] { font-size: 50px; font-weight: 800; letter-spacing: -1.2px; color: %1; }\n")
           .arg(rgba(p.strongText));
  s += QStringLiteral("QLabel[role=\"titleLarge\"] { font-size: 20px; font-weight: 700; color: %1; }\n")
           .arg(rgba(p.strongText));
  s += QStringLiteral("QLabel[role=\"titleMedium\"] { font-size: 15px; font-weight: 600; color: %1; }\n")
           .arg(rgba(p.strongText));
  s += QStringLiteral(
           "QLabel[role=\"computerId\"] { font-size: 34px; font-weight: 800; letter-spacing: 1px; color: %1; }\n")
           .arg(rgba(p.strongText));
  s += QStringLiteral("QLabel[role=\"body\"] { font-size: 13.5px; }\n");
  s += QStringLiteral("QLabel[role=\"bodySmall\"] { font-size: 12.5px; color: %1; }\n").arg(rgba(p.mutedText));
  s += QStringLiteral("QLabel[role=\"label\"] { font-size: 13px; font-weight: 500; color: %1; }\n")
           .arg(rgba(p.mutedText));
  s += QStringLiteral("QLabel[role=\"error\"] { font-size: 12.5px; color: %1; }\n").arg(rgba(p.error));
  s += QStringLiteral("QLabel[role=\"bold\"] { font-weight: 700; }\n");
  s += QStringLiteral(
           "QLabel[role=\"chip\"] { font-size: 12.5px; font-weight: 600; color: %1; background: %2;"
           " border-radius: 11px; padding: 3px 10px; }\n")
           .arg(rgba(p.positiveForeground), rgba(p.positiveBackground));
  // Filled buttons on the primary colour; text buttons in the primary colour.
  s += QStringLiteral(
           "QPushButton { background: %1; color: white; border: none; border-radius: 12px; padding: 9px 18px;"
           " font-size: 15px; font-weight: 700; }\n"
           "QPushButton:hover { background: %2; }\n"
           "QPushButton:disabled { background: %3; color: %4; }\n")
           .arg(rgba(p.primary), rgba(p.primary.lighter(110)), rgba(withAlpha(p.mutedText, 60)), rgba(p.mutedText));
  s += QStringLiteral(
           "QPushButton[look=\"text\"] { background: transparent; color: %1; border-radius: 8px; padding: 6px 10px;"
           " font-size: 13px; font-weight: 600; }\n"
           "QPushButton[look=\"text\"]:hover { background: %2; }\n"
           "QPushButton[look=\"muted\"] { background: transparent; color: %3; border-radius: 8px; padding: 6px 10px;"
           " font-size: 13px; font-weight: 600; }\n"
           "QPushButton[look=\"outlined\"] { background: transparent; color: %1; border: 1.2px solid %4;"
           " border-radius: 12px; font-size: 13.5px; font-weight: 600; }\n"
           "QPushButton[look=\"outlined\"]:checked { background: %6; border: 1.6px solid %1; }\n"
           "QPushButton[look=\"outlined\"]:disabled { color: %3; border-color: %4; }\n"
           "QPushButton[look=\"danger\"] { background: %5; color: white; }\n"
           "QPushButton[look=\"light\"] { background: white; color: #101828; border-radius: 8px; padding: 5px 12px;"
           " font-size: 13px; font-weight: 600; }\n")
           .arg(rgba(p.primary), rgba(withAlpha(p.primary, 25)), rgba(p.mutedText), rgba(p.fieldBorder), rgba(p.error),
                rgba(withAlpha(p.primary, 38)));
  s += QStringLiteral(
           "QLineEdit { background: %1; border: 1.2px solid %2; border-radius: 12px; padding: 9px 12px;"
           " font-size: 15px; color: %3; }\n"
           "QLineEdit:focus { border: 1.6px solid %4; }\n"
           "QLineEdit:disabled { color: %5; }\n"
           "QLineEdit[echoMode=\"2\"] { lineedit-password-character: 8226; }\n")
           .arg(rgba(p.fieldFill), rgba(p.fieldBorder), rgba(p.text), rgba(p.primary), rgba(p.mutedText));
  s += QStringLiteral(
           "QToolButton { background: transparent; border: none; border-radius: 8px; padding: 4px; }\n"
           "QToolButton:hover { background: %1; }\n")
           .arg(rgba(withAlpha(p.mutedText, 30)));
  s += QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }\n");
  s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
           .arg(rgba(p.cardSurface), rgba(p.text), rgba(p.cardBorder));
  return s;
}

void QuelmaTheme::setRole(QWidget* widget, const char* role) {
  widget->setProperty("role", QString::fromLatin1(role));
  restyle(widget);
}

QLabel* makeLabel(const QString& text, const char* role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Labels show names and messages that come from outside (a peer's file name, a backend's
  // message): never as markup. A label meant to carry a link says so itself.
  label->setTextFormat(Qt::PlainText);
  label->setProperty("role", QString::fromLatin1(role));
  label->setWordWrap(true);
  return label;
}

}  // namespace quelma
