#include "app/session/ice/network_settings.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

NetworkSettings::NetworkSettings(Reader reader, Writer writer, bool forced)
    : _reader(std::move(reader)), _writer(std::move(writer)), _forced(forced), _relayOnly(forced) {
  std::optional<bool> stored;
  try {
    if (_reader) stored = _reader();
  } catch (...) {
    appLog("[network] could not read Force relay: " + describe(std::current_exception()));
  }
  const bool value = _forced || stored.value_or(false);
  if (value != _relayOnly) {
    _relayOnly = value;
    notifyListeners();
  }
}

void NetworkSettings::setRelayOnly(bool value) {
  if (value != _relayOnly) {
    _relayOnly = value;
    notifyListeners();
  }
  try {
    if (_writer) _writer(value);
  } catch (...) {
    appLog(std::string("[network] could not remember Force relay=") + (value ? "true" : "false") + ": " +
           describe(std::current_exception()));
  }
}

void NetworkSettings::reportRelay(bool available) {
  if (_available == available) return;
  _available = available;
  notifyListeners();
}

}  // namespace quelma
