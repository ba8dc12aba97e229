#include "app/ui/pages/sound_card.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/ui/pages/settings_cards.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

SoundCard::SoundCard(SoundSettings& settings, QWidget* parent) : QuelmaCard(parent), _settings(settings) {
  body()->addWidget(
      new CardHeader(QuelmaIcon::desktop, QStringLiteral("Sound"), QStringLiteral("What the other person hears.")));
  body()->addWidget(new CardDivider);
  _switch = new QCheckBox;
  _switch->setObjectName(QStringLiteral("sound-share"));
  connect(_switch, &QCheckBox::clicked, this, [this](bool checked) {
    std::string failure;
    try {
      _settings.setShareSound(checked);
    } catch (...) {
      failure = describe(std::current_exception());
    }
    if (!failure.empty()) appLog("sound: the setting could not be saved: " + failure);
    _error->setVisible(!failure.empty());
    refresh();
  });
  body()->addWidget(new DetailRow(QStringLiteral("Share this computer's sound"), std::nullopt, _switch));
  auto* note = makeLabel(QStringLiteral("When someone views this computer, they also hear what it plays. "
                                        "Applies from the next session."),
                         "bodySmall");
  note->setWordWrap(true);
  body()->addWidget(note);
  _error = makeLabel(QStringLiteral("The setting could not be saved."), "error");
  _error->setVisible(false);
  body()->addWidget(_error);
  _changes = _settings.addListener([this] { refresh(); });
  refresh();
}

void SoundCard::refresh() { _switch->setChecked(_settings.shareSound()); }

}  // namespace quelma
