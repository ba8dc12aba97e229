#include "channels/plugin_registrar.h"

namespace quelma::channels {

SimplePluginRegistrar::SimplePluginRegistrar(BinaryMessenger& messenger, void* viewWindow)
    : _messenger(messenger), _viewWindow(viewWindow) {}

SimplePluginRegistrar::~SimplePluginRegistrar() {
  // One at a time, newest first, while the rest of the registrar is still whole: a plug-in's
  // destructor typically unregisters its delegate and channel handlers through it.
  while (!_plugins.empty()) {
    auto plugin = std::move(_plugins.back());
    _plugins.pop_back();
    plugin.reset();
  }
}

int SimplePluginRegistrar::registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
  if (!delegate) return -1;
  const int id = ++_lastDelegateId;
  _delegates.emplace(id, std::make_shared<const WindowProcDelegate>(std::move(delegate)));
  return id;
}

void SimplePluginRegistrar::unregisterTopLevelWindowProcDelegate(int id) { _delegates.erase(id); }

void SimplePluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) _plugins.push_back(std::move(plugin));
}

std::optional<intptr_t> SimplePluginRegistrar::handleTopLevelWindowMessage(void* window, unsigned message,
                                                                           uintptr_t wparam, intptr_t lparam) {
  // Walk by id rather than by iterator: the map may change under a running delegate.
  const int lastAtStart = _lastDelegateId;
  int previous = 0;
  while (true) {
    auto next = _delegates.upper_bound(previous);
    if (next == _delegates.end() || next->first > lastAtStart) return std::nullopt;
    previous = next->first;
    const auto delegate = next->second;
    if (auto result = (*delegate)(window, message, wparam, lparam)) return result;
  }
}

PluginRegistrar* registrarFromHandle(QuelmaRegistrarHandle* handle) {
  return reinterpret_cast<PluginRegistrar*>(handle);
}

QuelmaRegistrarHandle* handleFor(PluginRegistrar* registrar) {
  return reinterpret_cast<QuelmaRegistrarHandle*>(registrar);
}

}  // namespace quelma::channels
