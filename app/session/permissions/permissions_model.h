#pragma once
// The operating system's screen-recording and input-control permissions, and the accept blocker
// they make. Only macOS asks for them; everywhere else nothing is ever blocked.
#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "app/base/change_notifier.h"
#include "app/common/platform.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

// The native methods this model runs; the live one is the native channel.
class PermissionsNative {
public:
  virtual ~PermissionsNative() = default;
  virtual QCoro::Task<PermissionStatus> getPermissions() = 0;
  virtual QCoro::Task<void> requestScreenRecording() = 0;
  virtual QCoro::Task<void> requestInputControl() = 0;
  virtual QCoro::Task<void> openPrivacySettings(PrivacyPane pane) = 0;
  virtual QCoro::Task<void> quit() = 0;
};

class NativePermissions final : public PermissionsNative {
public:
  explicit NativePermissions(const QuelmaNative& native) : _native(native) {}
  QCoro::Task<PermissionStatus> getPermissions() override;
  QCoro::Task<void> requestScreenRecording() override;
  QCoro::Task<void> requestInputControl() override;
  QCoro::Task<void> openPrivacySettings(PrivacyPane pane) override;
  QCoro::Task<void> quit() override;

private:
  const QuelmaNative& _native;
};

class PermissionsModel : public ChangeNotifier, public std::enable_shared_from_this<PermissionsModel> {
public:
  PermissionsModel(PermissionsNative& native, QuelmaPlatform platform) : _native(native), _platform(platform) {}

  QCoro::Task<void> refresh();
  QCoro::Task<void> requestScreenRecording();
  QCoro::Task<void> requestInputControl();
  QCoro::Task<void> openSettings(PrivacyPane pane);
  QCoro::Task<void> quit();

  bool applies() const { return _platform == QuelmaPlatform::mac; }
  bool needsRelaunch() const;
  std::optional<std::string> acceptBlocker() const;
  bool busy() const { return _busy; }
  const PermissionStatus& status() const { return _status; }

private:
  enum class Request { screenRecording, inputControl, settings };
  QCoro::Task<void> run(Request request, PrivacyPane pane);

  PermissionsNative& _native;
  QuelmaPlatform _platform;
  PermissionStatus _status;
  std::optional<bool> _firstScreenRecording;
  bool _busy = false;
};

}  // namespace quelma
