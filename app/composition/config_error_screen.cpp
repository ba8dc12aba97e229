#include "app/composition/config_error_screen.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QVBoxLayout>

namespace quelma {

namespace {

// The light scheme seeded from indigo.
constexpr auto background = "#FBF8FF";
constexpr auto onSurface = "#1B1B21";
constexpr auto onSurfaceVariant = "#46464F";
constexpr auto codeBackground = "#E3E1EC";

QLabel* textLabel(const QString& text, int pixelSize, const char* color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
  return label;
}

}  // namespace

QString ConfigErrorScreen::buildCommand() {
  return QStringLiteral("scripts/build --release   # reads config/dev.json");
}

ConfigErrorScreen::ConfigErrorScreen(const QString& headline, const QString& message, QWidget* parent)
    : QWidget(parent), _headline(headline), _message(message) {
  setObjectName(QStringLiteral("configErrorScreen"));
  setWindowTitle(QStringLiteral("Quelma"));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  setAutoFillBackground(true);
  QPalette colors = palette();
  colors.setColor(QPalette::Window, QColor(background));
  colors.setColor(QPalette::WindowText, QColor(onSurface));
  setPalette(colors);

  auto* column = new QWidget(this);
  column->setFixedWidth(600);  // a fixed width lets the wrapped labels report their full height
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(16);

  auto* title = textLabel(headline, 24, onSurface, column);
  title->setObjectName(QStringLiteral("headline"));
  layout->addWidget(title);
  // One label per paragraph: a wrapped label reports its height reliably only for one paragraph.
  for (const QString& paragraph : message.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
    auto* body = textLabel(paragraph, 15, onSurfaceVariant, column);
    body->setObjectName(QStringLiteral("message"));
    layout->addWidget(body);
  }
  layout->addWidget(textLabel(QStringLiteral("Build it again with:"), 15, onSurfaceVariant, column));

  auto* codeBox = new QFrame(column);
  codeBox->setObjectName(QStringLiteral("buildCommandBox"));
  codeBox->setStyleSheet(
      QStringLiteral("#buildCommandBox { background: %1; border-radius: 8px; }").arg(QLatin1String(codeBackground)));
  auto* codeLayout = new QVBoxLayout(codeBox);
  codeLayout->setContentsMargins(12, 12, 12, 12);
  auto* code = new QLabel(buildCommand(), codeBox);
  code->setObjectName(QStringLiteral("buildCommand"));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono(QStringLiteral("Menlo"));
  mono.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("monospace")});
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSize(12);
  code->setFont(mono);
  code->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(onSurface)));
  codeLayout->addWidget(code);
  layout->addWidget(codeBox);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(32, 32, 32, 32);
  // Centred by stretches, not by alignment: an aligned widget gets its plain size hint, which
  // ignores how tall the wrapped text becomes at the column's width.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(column);
  row->addStretch(1);
  outer->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);
}

}  // namespace quelma
