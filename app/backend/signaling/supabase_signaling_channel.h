#pragma once
// Signaling over a private realtime broadcast topic ("session:" + session id). The channel hides the
// realtime service's subscription states: it recreates itself after errors with a growing delay and
// reports a failure only when the service closes the channel for good.

#include <memory>
#include <string>
#include <variant>

#include "app/backend/channel_recovery.h"
#include "app/backend/signaling/signaling_channel.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/base/event_stream.h"

namespace quelma {

// How the channel reads a subscription status.
enum class SignalingSubscribeAction { joined, keepWaiting, recreate, giveUp };
SignalingSubscribeAction signalingActionFor(supabase::ChannelStatus status);

std::string signalingTopic(std::string_view sessionId);

class SupabaseSignalingChannel final : public SignalingChannel,
                                       public std::enable_shared_from_this<SupabaseSignalingChannel> {
public:
  // Creates the channel and starts subscribing; returns before the subscription is confirmed.
  // Messages the peer sends before then are not delivered (the peer flows repeat what matters).
  static std::shared_ptr<SupabaseSignalingChannel> join(std::shared_ptr<supabase::SupabaseClient> client,
                                                        const std::string& sessionId);
  ~SupabaseSignalingChannel() override;

  const std::string& topic() const override { return _topic; }
  [[nodiscard]] Subscription listen(std::function<void(const SignalMessage&)> onMessage,
                                    std::function<void(std::exception_ptr)> onError = {},
                                    std::function<void()> onDone = {}) override;
  // Fails at once with SignalingStateError (topic + " is being recreated") while no realtime channel
  // exists, and with SignalingSendException when the service answers anything but "ok".
  QCoro::Task<void> send(SignalMessage message) override;
  QCoro::Task<void> close() override;

  bool isClosed() const { return _closed; }
  // The delay before the next re-create (for tests and diagnostics).
  Duration nextRecreateDelay() const { return _recovery.currentDelay(); }

  SupabaseSignalingChannel(std::shared_ptr<supabase::SupabaseClient> client, std::string topic);

private:
  struct Done {};
  using Event = std::variant<SignalMessage, std::exception_ptr, Done>;

  void subscribe();
  void onBroadcast(const nlohmann::json& payload);
  void onStatus(supabase::ChannelStatus status, const std::optional<std::string>& error);
  QCoro::Task<void> recreate();

  std::shared_ptr<supabase::SupabaseClient> _client;
  std::string _topic;
  std::shared_ptr<supabase::RealtimeChannel> _current;
  EventStream<Event> _events;
  bool _closed = false;
  ChannelRecovery _recovery;
};

}  // namespace quelma
