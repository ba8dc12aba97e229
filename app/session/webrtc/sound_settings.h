#pragma once
// The sound's two choices: whether this computer shares what it plays when someone views it (on
// unless turned off, for every session), and, per computer viewed, whether its sound is muted here
// (remembered). Setting the mute also applies it to the sound playing now (RemoteSound).
#include <functional>
#include <optional>
#include <string>

#include "app/base/change_notifier.h"

namespace quelma {

class SoundSettings : public ChangeNotifier {
public:
  // The reader answers a stored flag (nothing when never stored) and may throw; so may the writer.
  using Reader = std::function<std::optional<bool>(const std::string& key)>;
  using Writer = std::function<void(const std::string& key, bool value)>;

  SoundSettings(Reader reader, Writer writer) : _reader(std::move(reader)), _writer(std::move(writer)) {}

  bool shareSound() const;
  // Throws when the choice could not be saved (then nothing changes).
  void setShareSound(bool value);

  bool mutedFor(const std::string& computerId) const;
  // Applies the mute at once; remembered when it can be (a failed save is logged).
  void setMuted(const std::string& computerId, bool muted);

  static constexpr const char* shareKey = "share_sound";
  // The key of one computer's mute: its ID's letters and digits only.
  static std::string mutedKey(const std::string& computerId);

private:
  std::optional<bool> read(const std::string& key) const;

  Reader _reader;
  Writer _writer;
};

}  // namespace quelma
