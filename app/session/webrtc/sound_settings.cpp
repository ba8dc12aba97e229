#include "app/session/webrtc/sound_settings.h"

#include <cctype>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/webrtc/remote_sound.h"

namespace quelma {

std::optional<bool> SoundSettings::read(const std::string& key) const {
  try {
    return _reader ? _reader(key) : std::nullopt;
  } catch (...) {
    appLog("sound: the setting could not be read: " + describe(std::current_exception()));
    return std::nullopt;
  }
}

bool SoundSettings::shareSound() const { return read(shareKey).value_or(true); }

void SoundSettings::setShareSound(bool value) {
  if (_writer) _writer(shareKey, value);
  notifyListeners();
}

std::string SoundSettings::mutedKey(const std::string& computerId) {
  std::string key = "sound_muted_";
  for (char c : computerId) {
    if (std::isalnum(static_cast<unsigned char>(c))) key.push_back(c);
  }
  return key;
}

bool SoundSettings::mutedFor(const std::string& computerId) const { return read(mutedKey(computerId)).value_or(false); }

void SoundSettings::setMuted(const std::string& computerId, bool muted) {
  RemoteSound::setMuted(muted);
  try {
    if (_writer) _writer(mutedKey(computerId), muted);
  } catch (...) {
    appLog("sound: the mute could not be remembered: " + describe(std::current_exception()));
  }
  notifyListeners();
}

}  // namespace quelma
