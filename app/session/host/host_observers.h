#pragma once
// Two observers of the host model that reach the window through the native side: request attention
// brings the window forward for each new request; the sharing indicator keeps it above the others
// while the screen is shared.
#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "app/base/subscription.h"
#include "app/session/host/host_state.h"

namespace quelma {

class QuelmaNative;

class NativeAttentionWindow {
public:
  virtual ~NativeAttentionWindow() = default;
  virtual QCoro::Task<void> bringForward() = 0;
};

class NativeSharingWindow {
public:
  virtual ~NativeSharingWindow() = default;
  virtual QCoro::Task<void> setAlwaysOnTop(bool onTop) = 0;
};

// Both window seams over the native channel ("showWindow", "setAlwaysOnTop").
class NativeWindowOperations final : public NativeAttentionWindow, public NativeSharingWindow {
public:
  explicit NativeWindowOperations(const QuelmaNative& native) : _native(native) {}
  QCoro::Task<void> bringForward() override;
  QCoro::Task<void> setAlwaysOnTop(bool onTop) override;

private:
  const QuelmaNative& _native;
};

class RequestAttention {
public:
  RequestAttention(HostStateSource& host, NativeAttentionWindow& window) : _host(host), _window(window) {}
  void start();

private:
  void apply();

  HostStateSource& _host;
  NativeAttentionWindow& _window;
  Subscription _subscription;
  bool _started = false;
  std::optional<std::string> _lastRequestId;
};

class SharingIndicator {
public:
  SharingIndicator(HostStateSource& host, NativeSharingWindow& window) : _host(host), _window(window) {}
  void start();

private:
  void apply();

  HostStateSource& _host;
  NativeSharingWindow& _window;
  Subscription _subscription;
  bool _started = false;
  bool _applied = false;
};

}  // namespace quelma
