#pragma once
// The settings page's sound card: whether this computer's sound goes with its picture when someone
// views it.

#include "app/base/subscription.h"
#include "app/session/webrtc/sound_settings.h"
#include "app/ui/theme/components.h"

class QCheckBox;
class QLabel;

namespace quelma {

class SoundCard : public QuelmaCard {
public:
  explicit SoundCard(SoundSettings& settings, QWidget* parent = nullptr);
  QCheckBox* shareSwitch() const { return _switch; }
  QLabel* errorLine() const { return _error; }
  QStringList texts() const { return shownTexts(this); }

private:
  void refresh();

  SoundSettings& _settings;
  QCheckBox* _switch = nullptr;
  QLabel* _error = nullptr;
  Subscription _changes;
};

}  // namespace quelma
