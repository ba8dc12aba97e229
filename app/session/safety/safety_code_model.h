#pragma once
// The safety code of the running session, as the screens show it, and whether the two people
// checked it before. The code comes from the peer bridge (from the certificates the connection's
// DTLS handshake used). "Codes match" is remembered per far device (by its Computer ID) with the
// code it was given for; each device keeps its certificate, so the next session between the same
// two devices has the same code and shows it as checked, and a different one is pointed out.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/change_notifier.h"
#include "app/base/subscription.h"
#include "app/config/preference_store.h"
#include "app/session/webrtc/peer_bridge.h"

namespace quelma {

inline constexpr const char* safetyCodeTitle = "Safety code";
inline constexpr const char* safetyCodeAdvice =
    "Read this code to the other person. If it is different, end the session.";
inline constexpr const char* safetyCodeMatchAction = "Codes match";
inline constexpr const char* safetyCodeCheckedNow = "Checked: the codes match.";
inline constexpr const char* safetyCodeCheckedBefore =
    "Checked: the codes matched in an earlier session with this device.";
inline constexpr const char* safetyCodeChanged =
    "This is not the code you checked with this device before. That is normal after Quelma was reinstalled on "
    "either computer; if neither was, end the session.";

enum class SafetyCodeStatus { unchecked, checkedNow, checkedBefore, changed };

struct SafetyCodeView {
  std::string code;
  SafetyCodeStatus status = SafetyCodeStatus::unchecked;
  bool operator==(const SafetyCodeView&) const = default;

  bool checked() const { return status == SafetyCodeStatus::checkedNow || status == SafetyCodeStatus::checkedBefore; }
  // The line under the code: the advice, or what the check found.
  std::string note() const;
};

// What the screens read; SafetyCodeModel is the live one.
class SafetyCodeSource : public ChangeNotifier {
public:
  // None until the running connection's handshake gave one.
  virtual std::optional<SafetyCodeView> current() const = 0;
  virtual void markMatched() = 0;
};

class SafetyCodeModel final : public SafetyCodeSource {
public:
  // At most this many far devices are remembered; the least recently checked go first.
  static constexpr std::size_t rememberedLimit = 200;

  // `farComputerId`: the far device of the running session, none when it has no Computer ID (its
  // check then holds for this session only). `store` may be none (nothing remembered).
  SafetyCodeModel(PeerBridge& bridge, std::function<std::optional<std::string>()> farComputerId,
                  std::shared_ptr<PreferenceStore> store, std::string key);

  std::optional<SafetyCodeView> current() const override;
  void markMatched() override;

  // The bridge's events (public for tests of the model alone).
  void handle(const BridgeEvent& event);

private:
  struct Remembered {
    std::string computerId;
    std::string code;
  };
  std::vector<Remembered> readRemembered() const;

  std::function<std::optional<std::string>()> _farComputerId;
  std::shared_ptr<PreferenceStore> _store;
  std::string _key;
  std::optional<std::string> _code;
  bool _matchedNow = false;
  // What the remembered list says about (far device, code), read once per pair.
  mutable std::optional<std::pair<std::optional<std::string>, std::string>> _lookedUp;
  mutable SafetyCodeStatus _lookedUpStatus = SafetyCodeStatus::unchecked;
  Subscription _events;
};

}  // namespace quelma
