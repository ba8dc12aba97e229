#pragma once

// What a plug-in is given when it registers: the messenger, a hook into the main window's message
// procedure, and the main window's handle. The registrar owns the plug-ins added to it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "channels/messenger.h"

namespace quelma::channels {

// Base of every plug-in object a registrar keeps alive.
class Plugin {
public:
  virtual ~Plugin() = default;
};

// Sees a message of the main window before the window does; a result answers the message and
// stops further handling, nullopt passes it on.
using WindowProcDelegate =
    std::function<std::optional<intptr_t>(void* window, unsigned message, uintptr_t wparam, intptr_t lparam)>;

class PluginRegistrar {
public:
  virtual ~PluginRegistrar() = default;

  virtual BinaryMessenger& messenger() = 0;

  // Ids start at 1 and are never reused; an empty delegate registers nothing and gets -1.
  virtual int registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) = 0;
  // Unknown or already removed ids are ignored.
  virtual void unregisterTopLevelWindowProcDelegate(int id) = 0;

  // The main window's native handle: an HWND on Windows, the X11 window id on Linux; may be null.
  virtual void* viewWindow() const = 0;

  // Takes ownership; plug-ins are destroyed in reverse order of addition with the registrar.
  virtual void addPlugin(std::unique_ptr<Plugin> plugin) = 0;
};

// The registrar the runner hands to its plug-ins. Used on the platform thread only: registration,
// window messages and plug-in destruction all happen there.
class SimplePluginRegistrar : public PluginRegistrar {
public:
  SimplePluginRegistrar(BinaryMessenger& messenger, void* viewWindow);
  ~SimplePluginRegistrar() override;

  SimplePluginRegistrar(const SimplePluginRegistrar&) = delete;
  SimplePluginRegistrar& operator=(const SimplePluginRegistrar&) = delete;

  BinaryMessenger& messenger() override { return _messenger; }
  int registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) override;
  void unregisterTopLevelWindowProcDelegate(int id) override;
  void* viewWindow() const override { return _viewWindow; }
  void addPlugin(std::unique_ptr<Plugin> plugin) override;

  // Offers a message to the delegates in registration order until one answers. A delegate may
  // register or unregister delegates (itself included) while it runs: one unregistered during
  // the pass is not offered the message, one registered during the pass is offered the next one.
  std::optional<intptr_t> handleTopLevelWindowMessage(void* window, unsigned message, uintptr_t wparam,
                                                      intptr_t lparam);

  // The runner may change the window after creation (it is null until the window exists).
  void setViewWindow(void* window) { _viewWindow = window; }

private:
  BinaryMessenger& _messenger;
  void* _viewWindow;
  int _lastDelegateId = 0;
  // Keyed by id, so iteration runs in registration order. Shared so that a running delegate stays
  // alive when it unregisters itself.
  std::map<int, std::shared_ptr<const WindowProcDelegate>> _delegates;
  std::vector<std::unique_ptr<Plugin>> _plugins;
};

// The opaque handle a registrar travels as through the plug-in's exported C entry point.
struct QuelmaRegistrarHandle;

PluginRegistrar* registrarFromHandle(QuelmaRegistrarHandle* handle);
QuelmaRegistrarHandle* handleFor(PluginRegistrar* registrar);

}  // namespace quelma::channels
