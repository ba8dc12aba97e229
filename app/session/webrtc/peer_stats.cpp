#include "app/session/webrtc/peer_stats.h"

#include <cmath>

namespace quelma {

namespace {

const nlohmann::json* member(const StatsReport& report, const char* name) {
  const auto found = report.values.find(name);
  if (found == report.values.end()) return nullptr;
  return &*found;
}

std::optional<double> realOf(const StatsReport& report, const char* name) {
  const auto* value = member(report, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int64_t> integerOf(const StatsReport& report, const char* name) {
  const auto* value = member(report, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double real = value->get<double>();
  if (!std::isfinite(real)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(real));
}

std::optional<std::string> textOf(const StatsReport& report, const char* name) {
  const auto* value = member(report, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool isTrue(const StatsReport& report, const char* name) {
  const auto* value = member(report, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

const StatsReport* byId(const std::vector<StatsReport>& reports, const std::string& id) {
  for (const auto& report : reports) {
    if (report.id == id) return &report;
  }
  return nullptr;
}

const StatsReport* selectedPair(const std::vector<StatsReport>& reports) {
  for (const auto& report : reports) {
    if (report.type != "transport") continue;
    if (auto id = textOf(report, "selectedCandidatePairId")) {
      if (const auto* pair = byId(reports, *id)) return pair;
    }
  }
  for (const auto& report : reports) {
    if (report.type == "candidate-pair" && textOf(report, "state") == "succeeded" &&
        (isTrue(report, "nominated") || isTrue(report, "selected"))) {
      return &report;
    }
  }
  return nullptr;
}

std::string whole(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "–";
  return std::to_string(static_cast<long long>(std::llround(*value)));
}

}  // namespace

std::optional<TranslatedStats> translateStats(const std::vector<StatsReport>& reports, PeerRole role) {
  const std::string rtpType = role == PeerRole::host ? "outbound-rtp" : "inbound-rtp";
  const StatsReport* video = nullptr;
  for (const auto& report : reports) {
    if (report.type != rtpType) continue;
    auto kind = textOf(report, "kind");
    if (member(report, "kind") == nullptr) kind = textOf(report, "mediaType");
    if (kind == "video") {
      video = &report;
      break;
    }
  }
  if (video == nullptr) return std::nullopt;
  const auto bytes = integerOf(*video, role == PeerRole::host ? "bytesSent" : "bytesReceived");
  if (!bytes) return std::nullopt;

  TranslatedStats result;
  PeerStats& stats = result.stats;
  stats.timestampUs = static_cast<std::int64_t>(std::trunc(video->timestampUs));
  stats.bytes = *bytes;
  stats.fps = realOf(*video, "framesPerSecond");
  stats.width = integerOf(*video, "frameWidth");
  stats.height = integerOf(*video, "frameHeight");
  stats.pliCount = integerOf(*video, "pliCount");
  stats.nackCount = integerOf(*video, "nackCount");
  result.framesSent = integerOf(*video, "framesSent");
  if (auto target = realOf(*video, "targetBitrate")) stats.targetKbps = *target / 1000.0;
  stats.targetFps = realOf(*video, "targetFramerate");
  if (role == PeerRole::host) {
    for (const auto& report : reports) {
      if (report.type != "remote-inbound-rtp") continue;
      if (auto lost = realOf(report, "fractionLost")) {
        stats.lossPercent = *lost * 100.0;
        break;
      }
    }
  }

  if (const StatsReport* pair = selectedPair(reports)) {
    if (auto rtt = realOf(*pair, "currentRoundTripTime")) stats.rttMs = *rtt * 1000.0;
    if (auto localId = textOf(*pair, "localCandidateId")) {
      if (const auto* local = byId(reports, *localId)) stats.candidateType = textOf(*local, "candidateType");
    }
    if (auto remoteId = textOf(*pair, "remoteCandidateId")) {
      if (const auto* remote = byId(reports, *remoteId)) {
        stats.remoteCandidateType = textOf(*remote, "candidateType");
      }
    }
  }
  return result;
}

std::string PeerStats::describe(std::optional<double> kbps) const {
  const std::string size = (width && height) ? std::to_string(*width) + "×" + std::to_string(*height) : "–×–";
  std::string line = whole(fps) + " fps · " + size + " · " + whole(kbps) + " kbps · " + whole(rttMs) +
                     " ms · candidate=" + candidateType.value_or("–") + "/" + remoteCandidateType.value_or("–");
  if (targetKbps) {
    std::string loss = "–";
    if (lossPercent && std::isfinite(*lossPercent)) {
      const long long tenths = std::llround(*lossPercent * 10);
      loss = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }
    line += " · target " + whole(targetKbps) + " kbps at " + whole(targetFps) + " fps · loss " + loss + " %";
  }
  return line;
}

std::optional<double> PeerStats::kbpsSince(const PeerStats& previous) const {
  if (timestampUs <= previous.timestampUs || bytes < previous.bytes) return std::nullopt;
  const double seconds = static_cast<double>(timestampUs - previous.timestampUs) / 1e6;
  return static_cast<double>(bytes - previous.bytes) * 8.0 / 1000.0 / seconds;
}

std::string_view mediaStallName(MediaStall stall) {
  switch (stall) {
    case MediaStall::none: return "none";
    case MediaStall::weak: return "weak";
    case MediaStall::strong: return "strong";
  }
  return "none";
}

MediaStall MediaStallDetector::add(const PeerStats& sample) {
  if (!_previous || sample.bytes != _previous->bytes) {
    reset();
    _previous = sample;
    return MediaStall::none;
  }
  const PeerStats previous = *_previous;
  _previous = sample;
  ++_count;
  const bool pliGrew = previous.pliCount && sample.pliCount && *sample.pliCount > *previous.pliCount;
  const bool nackGrew = previous.nackCount && sample.nackCount && *sample.nackCount > *previous.nackCount;
  if (pliGrew || nackGrew) _lossEvidence = true;
  if (_count >= threshold) return _lossEvidence ? MediaStall::strong : MediaStall::weak;
  return MediaStall::none;
}

void MediaStallDetector::reset() {
  _previous.reset();
  _count = 0;
  _lossEvidence = false;
}

}  // namespace quelma
