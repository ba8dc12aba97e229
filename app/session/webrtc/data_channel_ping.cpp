#include "app/session/webrtc/data_channel_ping.h"

#include "app/protocol/ping_message.h"

namespace quelma {

DataChannelPing::DataChannelPing(Clock& clock, Options options) : _clock(clock), _options(std::move(options)) {}

std::int64_t DataChannelPing::nowMs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(_clock.wallNow().time_since_epoch()).count() / 1000;
}

void DataChannelPing::channelOpened() {
  if (_options.role != PeerRole::controller || _pingSent) return;
  _pingSent = true;
  const std::int64_t now = nowMs();
  _outstandingSince = now;
  if (_options.send) _options.send(encodePing(now));
}

bool DataChannelPing::handleMessage(std::string_view text) {
  const auto message = decodePingMessage(text);
  if (!message) return false;

  if (_options.role == PeerRole::host) {
    const auto* ping = std::get_if<PingMessage>(&*message);
    if (ping == nullptr) return false;
    if (ping->ts && _options.send) _options.send(encodePong(*ping->ts, _options.filesSupport));
    return true;
  }

  const auto* pong = std::get_if<PongMessage>(&*message);
  if (pong == nullptr) return false;
  if (pong->files && !_peerHasFilesSeen) {
    _peerHasFilesSeen = true;
    if (_options.onPeerHasFiles) _options.onPeerHasFiles();
  }
  if (_outstandingSince) {
    const std::int64_t roundTrip = nowMs() - *_outstandingSince;
    _outstandingSince.reset();
    if (_options.onRoundTrip) _options.onRoundTrip(roundTrip);
  }
  return true;
}

}  // namespace quelma
