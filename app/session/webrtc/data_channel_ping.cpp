#include "app/session/webrtc/data_channel_ping.h"

#include <nlohmann/json.hpp>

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
  nlohmann::ordered_json ping{{"t", "ping"}, {"ts", now}};
  if (_options.send) _options.send(ping.dump());
}

bool DataChannelPing::handleMessage(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return false;
  const auto type = message.find("t");
  if (type == message.end() || !type->is_string()) return false;

  if (_options.role == PeerRole::host) {
    if (*type != "ping") return false;
    const auto ts = message.find("ts");
    if (ts == message.end() || ts->is_null()) return true;
    nlohmann::ordered_json pong;
    if (_options.filesSupport) pong["files"] = 1;
    pong["t"] = "pong";
    pong["ts"] = *ts;
    if (_options.send) _options.send(pong.dump());
    return true;
  }

  if (*type != "pong") return false;
  const auto files = message.find("files");
  if (files != message.end() && files->is_number() && *files == 1 && !_peerHasFilesSeen) {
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
