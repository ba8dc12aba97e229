#pragma once

// The plain records a method channel carries: a call, and the two answers an envelope holds.

#include <optional>
#include <string>
#include <variant>

#include "channels/encodable_value.h"

namespace quelma::channels {

struct MethodCall {
  std::string method;
  EncodableValue arguments;

  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

struct MethodSuccess {
  EncodableValue value;

  friend bool operator==(const MethodSuccess&, const MethodSuccess&) = default;
};

// A coded failure. Details travel as a null value when absent, so a null read back is nullopt.
struct MethodError {
  std::string code;
  std::string message;
  std::optional<EncodableValue> details;

  friend bool operator==(const MethodError&, const MethodError&) = default;
};

// What a reply envelope holds.
using MethodEnvelope = std::variant<MethodSuccess, MethodError>;

}  // namespace quelma::channels
