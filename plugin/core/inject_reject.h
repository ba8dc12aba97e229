#pragma once
// Why the injector did not perform a decoded message, or performed only part of it. The name is
// what the log shows after "input: ".

#include <string_view>

namespace quelma::plugin {

enum class InjectReject : int {
  none = 0,
  notKeyboardPage = 1,
  unmappedUsage = 2,
  capsLock = 3,
  powerClass = 4,
  releaseOnlyKey = 5,
  noInjectableScanCode = 6,
  ctrlAltDel = 7,
  winL = 8,
  buttonNotHeld = 9,
  buttonAlreadyHeld = 10,
  keyNotHeld = 11,
  // Reserved for a mapping onto a captured screen of degenerate size; positions are always mapped
  // onto the primary display, so it is never raised.
  badGeometry = 12,
};

inline constexpr int kInjectRejectCount = 13;

constexpr std::string_view injectRejectName(InjectReject reject) {
  switch (reject) {
    case InjectReject::none: return "none";
    case InjectReject::notKeyboardPage: return "not-keyboard-page";
    case InjectReject::unmappedUsage: return "unmapped-usage";
    case InjectReject::capsLock: return "caps-lock";
    case InjectReject::powerClass: return "power-class";
    case InjectReject::releaseOnlyKey: return "release-only-key";
    case InjectReject::noInjectableScanCode: return "no-injectable-scan-code";
    case InjectReject::ctrlAltDel: return "ctrl-alt-del";
    case InjectReject::winL: return "win-l";
    case InjectReject::buttonNotHeld: return "button-not-held";
    case InjectReject::buttonAlreadyHeld: return "button-already-held";
    case InjectReject::keyNotHeld: return "key-not-held";
    case InjectReject::badGeometry: return "bad-geometry";
  }
  return "unknown";
}

}  // namespace quelma::plugin
