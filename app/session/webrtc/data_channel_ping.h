#pragma once
// The one ping exchange of a peer connection on the "input" channel: the controller pings once
// when the channel opens and learns the round trip; the host's pong says whether it takes files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

class DataChannelPing {
public:
  struct Options {
    PeerRole role = PeerRole::controller;
    bool filesSupport = false;
    std::function<void(const std::string&)> send;   // the bridge's sendInput
    std::function<void(std::int64_t)> onRoundTrip;  // milliseconds
    std::function<void()> onPeerHasFiles;           // controller with files support only
  };

  DataChannelPing(Clock& clock, Options options);

  // Controller only, once: sends the ping stamped with the clock.
  void channelOpened();
  // True when `text` was a ping-protocol message and has been handled.
  bool handleMessage(std::string_view text);

private:
  std::int64_t nowMs() const;

  Clock& _clock;
  Options _options;
  bool _peerHasFilesSeen = false;
  bool _pingSent = false;
  std::optional<std::int64_t> _outstandingSince;
};

}  // namespace quelma
