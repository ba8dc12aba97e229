#include "app/session/host/native_host_input_sink.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

void NativeHostInputSink::inject(const std::string& message) {
  // One failure line per sink: a broken plug-in would otherwise log every mouse move.
  spawn(_native.injectInput(message), [noted = _injectFailureNoted](std::exception_ptr error) {
    if (*noted) return;
    *noted = true;
    appLog("injectInput failed: " + describe(error));
  });
}

void NativeHostInputSink::setConnected(bool connected) {
  spawn(_native.setPeerConnected(connected), [](std::exception_ptr) {});
}

void NativeHostInputSink::setMode(SessionMode mode) {
  const std::string name(sessionModeName(mode));
  spawn(_native.setInputMode(name),
        [name](std::exception_ptr error) { appLog("setInputMode " + name + " failed: " + describe(error)); });
}

void NativeHostInputSink::setInputArea(const InputArea& area) {
  spawn(_native.setInputArea(area.all, area.x, area.y, area.width, area.height),
        [](std::exception_ptr error) { appLog("setInputArea failed: " + describe(error)); });
}

void NativeHostInputSink::releaseHeldInput(std::string_view reason) {
  const std::string why(reason);
  spawn(_native.releaseHeldInput(why),
        [why](std::exception_ptr error) { appLog("releaseHeldInput " + why + " failed: " + describe(error)); });
}

void NativeHostInputSink::setInputTarget(const std::optional<InputTarget>& target) {
  const InputTarget to = target.value_or(InputTarget{});
  spawn(_native.setInputTarget(to.service, to.session, to.stream, to.width, to.height),
        [](std::exception_ptr error) { appLog("setInputTarget failed: " + describe(error)); });
}

std::shared_ptr<HostInputSink> hostInputSinkFor(QuelmaPlatform platform, QuelmaNative native) {
  switch (platform) {
    case QuelmaPlatform::windows:
    case QuelmaPlatform::android:
    case QuelmaPlatform::linux: return std::make_shared<NativeHostInputSink>(native);
    default: return nullptr;
  }
}

}  // namespace quelma
