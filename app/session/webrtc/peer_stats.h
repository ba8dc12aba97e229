#pragma once
// One statistics sample of a peer connection, translated from the binding's reports, and the
// detector that tells when video has stopped flowing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

// One report of the binding: `values` is a JSON object keyed by the standard (camelCase) names.
struct StatsReport {
  std::string id;
  std::string type;
  double timestampUs = 0;
  nlohmann::json values = nlohmann::json::object();
  friend bool operator==(const StatsReport&, const StatsReport&) = default;
};

struct PeerStats {
  std::int64_t timestampUs = 0;
  std::int64_t bytes = 0;  // sent on the host, received on the controller
  std::optional<double> fps;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<double> rttMs;
  std::optional<std::string> candidateType;
  std::optional<std::string> remoteCandidateType;
  std::optional<std::int64_t> pliCount;
  std::optional<std::int64_t> nackCount;
  // Host: what the sender's congestion control asks of the video now ("targetBitrate" and
  // "targetFramerate" of the video report) and the loss the receiver reported ("fractionLost" of
  // the remote-inbound-rtp report, as a percentage); the round trip it uses is `rttMs`.
  std::optional<double> targetKbps;
  std::optional<double> targetFps;
  std::optional<double> lossPercent;

  // "30 fps · 1280×720 · 850 kbps · 1 ms · candidate=host/host"; "–" for what is missing. With a
  // target: " · target 1900 kbps at 30 fps · loss 0.4 %" after it.
  std::string describe(std::optional<double> kbps) const;
  // The bit rate since `previous`, when time moved on and the byte count did not shrink.
  std::optional<double> kbpsSince(const PeerStats& previous) const;

  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

struct TranslatedStats {
  PeerStats stats;
  std::optional<std::int64_t> framesSent;
  friend bool operator==(const TranslatedStats&, const TranslatedStats&) = default;
};

std::optional<TranslatedStats> translateStats(const std::vector<StatsReport>& reports, PeerRole role);

enum class MediaStall { none, weak, strong };
std::string_view mediaStallName(MediaStall stall);

// Counts samples whose byte count did not move; three in a row is a stall, `strong` when the
// receiver kept asking for pictures or retransmissions meanwhile.
class MediaStallDetector {
public:
  static constexpr int threshold = 3;

  MediaStall add(const PeerStats& sample);
  void reset();

private:
  std::optional<PeerStats> _previous;
  int _count = 0;
  bool _lossEvidence = false;
};

}  // namespace quelma
