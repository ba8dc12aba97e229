#include "quelma_native/quelma_native.h"

#include "app/base/completer.h"

namespace quelma {

using channels::EncodableMap;
using channels::EncodableValue;

namespace {

// Most methods that take arguments take a map with one entry.
EncodableValue argument(std::string key, EncodableValue value) {
  EncodableMap map;
  map.emplace(EncodableValue(std::move(key)), std::move(value));
  return EncodableValue(std::move(map));
}

// Each flag is on only when the map holds the boolean true for it.
PermissionStatus readPermissions(const EncodableValue& value) {
  auto flag = [&value](std::string_view key) {
    const bool* on = channels::findAs<bool>(value, key);
    return on != nullptr && *on;
  };
  return PermissionStatus{flag("screenRecording"), flag("inputControl")};
}

}  // namespace

QCoro::Task<EncodableValue> QuelmaNative::call(std::string method, EncodableValue args) const {
  Completer<channels::MethodReply> reply;
  channels::MethodChannel(_messenger, channelName)
      .invokeMethod(method, std::move(args),
                    [reply](channels::MethodReply answer) mutable { reply.complete(std::move(answer)); });
  const channels::MethodReply answer = co_await reply;
  if (const auto* success = std::get_if<channels::MethodSuccess>(&answer)) co_return success->value;
  if (const auto* error = std::get_if<channels::MethodError>(&answer)) {
    throw NativeCallException(error->code, error->message, error->details);
  }
  if (std::holds_alternative<channels::MethodNotImplemented>(answer)) {
    throw NativeMissingPluginException("No implementation found for method " + method + " on channel " + channelName);
  }
  if (std::holds_alternative<channels::MethodMissingPlugin>(answer)) {
    throw NativeMissingPluginException("No handler on channel " + std::string(channelName) + " for method " + method);
  }
  throw NativeCallException("undecodable_reply", std::get<channels::MethodUndecodable>(answer).reason);
}

QCoro::Task<std::string> QuelmaNative::getComputerName() const {
  const EncodableValue value = co_await call(native_methods::getComputerName);
  if (const auto* text = std::get_if<std::string>(&value)) co_return *text;
  co_return std::string("Mac");  // what a null reply has always meant
}

QCoro::Task<PermissionStatus> QuelmaNative::getPermissions() const {
  const EncodableValue value = co_await call(native_methods::getPermissions);
  co_return readPermissions(value);
}

QCoro::Task<void> QuelmaNative::openPrivacySettings(PrivacyPane pane) const {
  return callVoid(native_methods::openPrivacySettings,
                  argument("pane", pane == PrivacyPane::screenRecording ? "screenRecording" : "accessibility"));
}

QCoro::Task<void> QuelmaNative::quit() const { return callVoid(native_methods::quit); }

QCoro::Task<void> QuelmaNative::injectInput(std::string json) const {
  return callVoid(native_methods::injectInput, argument("json", EncodableValue(std::move(json))));
}

QCoro::Task<void> QuelmaNative::setPeerConnected(bool connected) const {
  return callVoid(native_methods::setPeerConnected, argument("connected", EncodableValue(connected)));
}

QCoro::Task<void> QuelmaNative::setInputArea(bool all, int x, int y, int width, int height) const {
  EncodableMap map;
  if (all) {
    map.emplace(EncodableValue("all"), EncodableValue(true));
  } else if (width > 0 && height > 0) {
    map.emplace(EncodableValue("x"), EncodableValue(static_cast<int32_t>(x)));
    map.emplace(EncodableValue("y"), EncodableValue(static_cast<int32_t>(y)));
    map.emplace(EncodableValue("width"), EncodableValue(static_cast<int32_t>(width)));
    map.emplace(EncodableValue("height"), EncodableValue(static_cast<int32_t>(height)));
  }
  return callVoid(native_methods::setInputArea, EncodableValue(std::move(map)));
}

QCoro::Task<void> QuelmaNative::setInputMode(std::string mode) const {
  if (mode != "view" && mode != "control") {
    throw NativeArgumentError("mode", "must be 'view' or 'control'", mode);
  }
  return callVoid(native_methods::setInputMode, argument("mode", EncodableValue(std::move(mode))));
}

QCoro::Task<void> QuelmaNative::releaseHeldInput(std::string reason) const {
  return callVoid(native_methods::releaseHeldInput, argument("reason", EncodableValue(std::move(reason))));
}

QCoro::Task<void> QuelmaNative::setInputTarget(std::string service, std::string session, std::string stream, int width,
                                               int height) const {
  EncodableMap map;
  if (!service.empty()) {
    map.emplace(EncodableValue("service"), EncodableValue(std::move(service)));
    map.emplace(EncodableValue("session"), EncodableValue(std::move(session)));
    map.emplace(EncodableValue("stream"), EncodableValue(std::move(stream)));
    map.emplace(EncodableValue("width"), EncodableValue(static_cast<std::int32_t>(width)));
    map.emplace(EncodableValue("height"), EncodableValue(static_cast<std::int32_t>(height)));
  }
  return callVoid(native_methods::setInputTarget, EncodableValue(std::move(map)));
}

QCoro::Task<std::int64_t> QuelmaNative::clipboardChangeCount() const {
  const EncodableValue value = co_await call(native_methods::clipboardChangeCount);
  if (const auto* wide = std::get_if<std::int64_t>(&value)) co_return *wide;
  if (const auto* narrow = std::get_if<std::int32_t>(&value)) co_return *narrow;
  co_return 0;
}

QCoro::Task<std::optional<std::string>> QuelmaNative::clipboardRead() const {
  const EncodableValue value = co_await call(native_methods::clipboardRead);
  if (const auto* text = std::get_if<std::string>(&value)) co_return *text;
  co_return std::nullopt;
}

QCoro::Task<void> QuelmaNative::clipboardWrite(std::string text) const {
  return callVoid(native_methods::clipboardWrite, argument("text", EncodableValue(std::move(text))));
}

QCoro::Task<void> QuelmaNative::setAlwaysOnTop(bool onTop) const {
  return callVoid(native_methods::setAlwaysOnTop, argument("onTop", EncodableValue(onTop)));
}

QCoro::Task<void> QuelmaNative::showWindow() const { return callVoid(native_methods::showWindow); }

QCoro::Task<bool> QuelmaNative::launchAtLogin() const {
  const EncodableValue value = co_await call(native_methods::launchAtLogin);
  const bool* on = value.getIf<bool>();
  co_return on != nullptr&&* on;
}

QCoro::Task<void> QuelmaNative::setLaunchAtLogin(bool enabled) const {
  return callVoid(native_methods::setLaunchAtLogin, argument("enabled", EncodableValue(enabled)));
}

QCoro::Task<void> QuelmaNative::setKeepRunning(bool keepRunning) const {
  return callVoid(native_methods::setKeepRunning, argument("keepRunning", EncodableValue(keepRunning)));
}

QCoro::Task<void> QuelmaNative::callVoid(std::string method, EncodableValue arguments) const {
  co_await call(std::move(method), std::move(arguments));
}

}  // namespace quelma
