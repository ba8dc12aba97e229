#pragma once
// How native calls fail on the application side.

#include <optional>
#include <stdexcept>
#include <string>

#include "channels/encodable_value.h"

namespace quelma {

// The plug-in answered with a coded error (details: the system's error code, when it gave one).
class NativeCallException : public std::runtime_error {
public:
  NativeCallException(std::string code, std::string message,
                      std::optional<channels::EncodableValue> details = std::nullopt)
      : std::runtime_error(code + ": " + message), code(std::move(code)), message(std::move(message)),
        details(std::move(details)) {}

  std::string code;
  std::string message;
  std::optional<channels::EncodableValue> details;
};

// Nothing on the native side handles the call: no plug-in on the channel, or a method it does
// not implement.
class NativeMissingPluginException : public std::runtime_error {
public:
  explicit NativeMissingPluginException(const std::string& what) : std::runtime_error(what) {}
};

// The application refused to send a call whose argument is out of range.
class NativeArgumentError : public std::invalid_argument {
public:
  NativeArgumentError(std::string name, std::string message, std::string value)
      : std::invalid_argument("Invalid argument (" + name + "): " + message + ": \"" + value + "\""),
        name(std::move(name)), message(std::move(message)), value(std::move(value)) {}

  std::string name;
  std::string message;
  std::string value;
};

}  // namespace quelma
