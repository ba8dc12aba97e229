#pragma once
// The user's Force relay choice (relay-only ICE) and the last known relay availability, which the
// network card shows.
#include <functional>
#include <optional>
#include <string>

#include "app/base/change_notifier.h"

namespace quelma {

class NetworkSettings : public ChangeNotifier {
public:
  // The reader answers the stored flag (nothing when never stored) and may throw; so may the writer.
  using Reader = std::function<std::optional<bool>()>;
  using Writer = std::function<void(bool)>;

  // `forced` is the environment override: relay-only whatever was stored.
  NetworkSettings(Reader reader, Writer writer, bool forced);

  bool relayOnly() const { return _relayOnly; }
  bool forced() const { return _forced; }
  // Nothing until a resolve has reported it.
  std::optional<bool> available() const { return _available; }

  void setRelayOnly(bool value);
  void reportRelay(bool available);

private:
  Reader _reader;
  Writer _writer;
  bool _forced;
  bool _relayOnly;
  std::optional<bool> _available;
};

}  // namespace quelma
