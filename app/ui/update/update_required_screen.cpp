#include "app/ui/update/update_required_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/ui/shell/title_bar.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

constexpr int kCardWidth = 460;
constexpr int kCardInsets = 28;

// A divider line in the card's border colour.
class Divider : public QWidget {
public:
  Divider() { setFixedHeight(1); }

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QuelmaTheme::palette().cardBorder); }
};

}  // namespace

bool openUpdateAddress(const OpenAddress& open, const std::string& address) {
  try {
    if (open && open(address)) return true;
    appLog("could not open " + address);
  } catch (...) {
    appLog("could not open " + address + ": " + describe(std::current_exception()));
  }
  return false;
}

UpdateRequiredScreen::UpdateRequiredScreen(UpdateRequiredInputs inputs, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  if (takesDesktopBranch(_in.platform) || _in.platform == QuelmaPlatform::mac) {
    page->addWidget(new QuelmaTitleBar(_in.platform));
  }

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* centre = new QVBoxLayout(content);
  centre->setContentsMargins(24, 24, 24, 24);
  centre->addStretch(1);

  auto* card = new QuelmaCard(nullptr, kCardInsets);
  card->setMaximumWidth(kCardWidth);
  auto* body = card->body();
  body->setSpacing(14);
  body->addWidget(new IconBadge(QuelmaIcon::update, 56), 0, Qt::AlignLeft);

  auto* heading = makeLabel(QStringLiteral("Update Quelma"), "titleLarge");
  heading->setStyleSheet(QStringLiteral("font-weight: 800;"));
  heading->setAccessibleName(QStringLiteral("Update Quelma"));
  heading->setAccessibleDescription(QStringLiteral("heading"));
  body->addWidget(heading);

  const QString message = QString::fromStdString(_in.message.value_or("")).trimmed();
  auto* messageLabel =
      makeLabel(message.isEmpty() ? QStringLiteral("This version of Quelma is out of date and can no longer "
                                                   "be used. Install the latest version to carry on.")
                                  : message,
                "body");
  // The backend's words are shown as they are, never read as markup.
  messageLabel->setTextFormat(Qt::PlainText);
  body->addWidget(messageLabel);

  body->addWidget(
      new DetailRow(QStringLiteral("This version"),
                    _in.build ? std::optional<QString>(QString::fromStdString(_in.build->label())) : std::nullopt));
  body->addWidget(new Divider);
  body->addWidget(new DetailRow(QStringLiteral("Required"), QStringLiteral("Build %1 or newer").arg(_in.minBuild)));

  _update = new QPushButton(makeIcon(QuelmaIcon::openInNew, Qt::white), QStringLiteral("Update now"));
  _update->setCursor(Qt::PointingHandCursor);
  _update->setMinimumHeight(44);
  connect(_update, &QPushButton::clicked, this, [this] { openUpdatePage(); });
  body->addWidget(_update);

  _failure = makeLabel(QStringLiteral("Couldn't open the update page. Go to %1 to get the latest version.")
                           .arg(QString::fromStdString(_in.address)),
                       "error");
  _failure->setTextFormat(Qt::PlainText);
  _failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _failure->setVisible(false);
  body->addWidget(_failure);

  centre->addWidget(card, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  scroll->setWidget(content);
  page->addWidget(scroll, 1);
}

std::optional<QString> UpdateRequiredScreen::failureText() const {
  if (_failure->isHidden()) return std::nullopt;
  return _failure->text();
}

void UpdateRequiredScreen::openUpdatePage() {
  if (_opening) return;
  _opening = true;
  _update->setEnabled(false);
  _failure->setVisible(false);
  const bool opened = openUpdateAddress(_in.open, _in.address);
  _opening = false;
  _update->setEnabled(true);
  _failure->setVisible(!opened);
}

void UpdateRequiredScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QuelmaTheme::palette().canvas); }

}  // namespace quelma
