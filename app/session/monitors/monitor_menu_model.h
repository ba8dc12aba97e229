#pragma once
// The viewer's monitor menu: the host's monitors and which one its picture shows, as the host
// tells them (when the session starts, on every change and after each pick), and the viewer's
// pick. The pick is remembered per far computer (by its Computer ID) and asked for again when the
// next session with that computer hears the host's list.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/change_notifier.h"
#include "app/base/subscription.h"
#include "app/config/preference_store.h"
#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/media/monitor_choice.h"
#include "app/session/webrtc/peer_bridge.h"

namespace quelma {

inline constexpr const char* allMonitorsLabel = "All monitors";

// "Monitor 2 · DP-1 · 1920×1080" (the index counts from 1), with " · primary" for the primary one.
std::string monitorLabel(const MonitorInfo& monitor, std::size_t index);
// The button's short text: "Monitor 2" or "All monitors".
std::string shortMonitorLabel(const MonitorChoice& choice);
// One step through the menu's order (each monitor, then all of them, then the first again):
// `step` +1 is the next one, -1 the one before.
MonitorChoice stepMonitor(const MonitorChoice& current, std::size_t count, int step);

// What the screens read; MonitorMenuModel is the live one.
class MonitorMenuSource : public ChangeNotifier {
public:
  // None until the running session's host told its monitors.
  virtual std::optional<MonitorsMessage> monitors() const = 0;
  // Asks the host to show `choice` (an index into monitors()' list, or all of them).
  virtual void pick(const MonitorChoice& choice) = 0;
};

class MonitorMenuModel final : public MonitorMenuSource {
public:
  // At most this many computers are remembered; the least recently picked for go first.
  static constexpr std::size_t rememberedLimit = 200;

  // `farComputerId`: the computer this side views, none when it has no Computer ID (a pick then
  // holds for the session only). `store` may be none (nothing remembered).
  MonitorMenuModel(PeerBridge& bridge, std::function<std::optional<std::string>()> farComputerId,
                   std::shared_ptr<PreferenceStore> store, std::string key);

  std::optional<MonitorsMessage> monitors() const override { return _monitors; }
  void pick(const MonitorChoice& choice) override;

  // The bridge's events (public for tests of the model alone).
  void handle(const BridgeEvent& event);

private:
  struct Remembered {
    std::string computerId;
    media::MonitorWish wish;
  };
  std::vector<Remembered> readRemembered() const;
  void remember(const std::string& computerId, const media::MonitorWish& wish);
  void send(const MonitorChoice& choice);

  PeerBridge& _bridge;
  std::function<std::optional<std::string>()> _farComputerId;
  std::shared_ptr<PreferenceStore> _store;
  std::string _key;
  std::optional<MonitorsMessage> _monitors;
  // Whether this connection's first list was answered with the remembered pick.
  bool _restored = false;
  Subscription _events;
};

}  // namespace quelma
