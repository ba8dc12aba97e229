#pragma once
// The shared building blocks of every screen: the card and its rows, the notice banner, icons
// drawn in a palette role, and the product's logo and wordmark. All of them paint from the theme
// in effect, so a theme change only needs a repaint.

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/theme/icons.h"
#include "app/ui/theme/quelma_palette.h"

class QVBoxLayout;
class QLayout;
class QPainter;
class QPushButton;

namespace quelma {

using PaletteRole = QColor QuelmaPalette::*;

// Takes a widget out of view and deletes it once control is back in the event loop: a button in
// it may still be inside its own click handler.
void retireWidget(QWidget* widget);
// The texts of the labels under `root` that are not hidden on purpose, in tree order (a widget
// added to a shown parent is shown only on the next event-loop turn, so that does not count).
QStringList shownTexts(const QWidget* root);
// Puts a fresh, empty column where `slot` stands in its parent's layout, retires the old one and
// returns the new column's layout. Fill it, then show the new container: content built before
// the container is shown counts in size hints at once (children added to a shown widget would
// only be shown on the next event-loop turn).
QVBoxLayout* replaceColumn(QWidget*& slot);

// An icon painted in one palette role (or a fixed colour).
class IconView : public QWidget {
public:
  IconView(QuelmaIcon icon, PaletteRole role, int size, QWidget* parent = nullptr);
  IconView(QuelmaIcon icon, QColor colour, int size, QWidget* parent = nullptr);
  void setIcon(QuelmaIcon icon);
  QuelmaIcon icon() const { return _icon; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QuelmaIcon _icon;
  PaletteRole _role = nullptr;
  QColor _colour;
};

// A rounded panel on the card surface with a one-pixel border and a soft shadow below it.
class QuelmaCard : public QFrame {
public:
  explicit QuelmaCard(QWidget* parent = nullptr, int insets = 22);
  QVBoxLayout* body() const { return _body; }
  static constexpr int kRadius = 18;
  static constexpr int kShadow = 6;  // room kept below and around for the shadow

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QVBoxLayout* _body;
};

// A square with corners rounded by 0.29 × size in the badge background, the icon at 0.48 × size.
class IconBadge : public QWidget {
public:
  IconBadge(QuelmaIcon icon, int size, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QuelmaIcon _icon;
};

// An icon badge of 44, then the title with an optional subtitle below it.
class CardHeader : public QWidget {
public:
  CardHeader(QuelmaIcon icon, const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);
};

// The label taking the free width, then the trailing widget or the value; no value reads "—".
class DetailRow : public QWidget {
public:
  DetailRow(const QString& label, std::optional<QString> value, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  QString valueText() const;

private:
  QLabel* _value = nullptr;
};

// A whole-row button: the label and a trailing muted icon of 18.
class LinkRow : public QFrame {
public:
  LinkRow(const QString& label, QuelmaIcon icon, std::function<void()> onTap, bool external = false,
          QWidget* parent = nullptr);

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  std::function<void()> _onTap;
};

// A success-coloured icon of 17 (a check in a circle by default) beside the text.
class BulletLine : public QWidget {
public:
  explicit BulletLine(const QString& text, QuelmaIcon icon = QuelmaIcon::checkCircle, QWidget* parent = nullptr);
};

// A full-width strip tinted with the error colour holding an information icon and the text; with
// a dismiss action it also carries a close button.
class NoticeBanner : public QWidget {
public:
  // An error (in the error colour), or plain news (in the primary colour).
  enum class Tone { error, info };
  explicit NoticeBanner(const QString& text, std::function<void()> onDismiss = {}, QWidget* parent = nullptr,
                        Tone tone = Tone::error);
  QString text() const { return _text->text(); }
  Tone tone() const { return _tone; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QLabel* _text;
  Tone _tone;
};

// One segment of a two-way selector: a checkable outlined button.
QPushButton* makeSegmentButton(const QString& text);

// A small turning arc: a busy button's or a waiting line's sign of life. Painted in a palette role,
// or in a fixed colour (white on a filled button).
class Spinner : public QWidget {
public:
  explicit Spinner(int size = 16, PaletteRole role = &QuelmaPalette::primary, QWidget* parent = nullptr);
  Spinner(int size, QColor colour, QWidget* parent = nullptr);
  // Shown and turning, or hidden and still.
  void setSpinning(bool spinning);

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  PaletteRole _role = nullptr;
  QColor _colour;
  QTimer _timer;
  int _angle = 0;
};

// The product's monogram in a two-colour gradient.
class QuelmaLogo : public QWidget {
public:
  explicit QuelmaLogo(int size, QWidget* parent = nullptr);
  static void paint(QPainter& painter, const QRectF& square);

protected:
  void paintEvent(QPaintEvent*) override;
};

// The logo, a gap of 0.34 × its size, and "quelma" in bold at the text size, letter spacing -0.2.
class QuelmaWordmark : public QWidget {
public:
  QuelmaWordmark(PaletteRole colour, int logoSize, int textSize, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  PaletteRole _colour;
  int _logoSize;
  QFont _font;
};

}  // namespace quelma
