#include "app/session/webrtc/media/report_block.h"

#include <algorithm>

namespace quelma::media {

LinkFeedback feedbackFrom(const ReportBlock& block, const std::optional<ReportBlock>& previous, double seconds,
                          Milliseconds now) {
  LinkFeedback feedback;
  feedback.at = now;
  if (block.roundTrip > 0) feedback.rttMs = block.roundTrip / 65536.0 * 1000.0;
  if (!block.aboutVideo) return feedback;
  feedback.lossFraction = block.fractionLost / 256.0;
  if (!previous) return feedback;
  // The receiver's own spacing of the two reports, when both answer a sender report: it does not
  // depend on when we happened to look.
  if (block.lastSenderReport != 0 && previous->lastSenderReport != 0) {
    const std::uint32_t sent = block.lastSenderReport + block.delaySinceLast;
    const std::uint32_t before = previous->lastSenderReport + previous->delaySinceLast;
    const double spacing = static_cast<std::uint32_t>(sent - before) / 65536.0;
    if (spacing > 0.05 && spacing < 5) seconds = spacing;
  }
  const long long received =
      static_cast<long long>(static_cast<std::uint32_t>(block.extendedHighest - previous->extendedHighest)) -
      (static_cast<long long>(block.packetsLost) - previous->packetsLost);
  const long long expected =
      static_cast<long long>(static_cast<std::uint32_t>(block.extendedHighest - previous->extendedHighest));
  if (expected > 0 && expected < (1 << 20)) {
    const long long lost = static_cast<long long>(block.packetsLost) - previous->packetsLost;
    feedback.packetLoss = std::clamp(static_cast<double>(lost) / static_cast<double>(expected), 0.0, 1.0);
  }
  const std::uint64_t packets = block.packetsSent - previous->packetsSent;
  const std::uint64_t octets = block.octetsSent - previous->octetsSent;
  double payload = 0;
  if (packets > 0) {
    payload = static_cast<double>(octets) / static_cast<double>(packets);
  } else if (block.packetsSent > 0) {
    payload = static_cast<double>(block.octetsSent) / static_cast<double>(block.packetsSent);
  }
  if (received >= 0 && received <= expected && expected < (1 << 20)) {
    feedback.packetsExpected = static_cast<int>(expected);
    feedback.packetsLost = static_cast<int>(expected - received);
  }
  if (seconds > 0 && received >= 0 && received < (1 << 20)) {
    // What the payload leaves out: RTP (12), SRTP's tag (10), UDP and IP (28).
    feedback.receivedBps = static_cast<double>(received) * (payload + 50) * 8 / seconds;
  }
  return feedback;
}

}  // namespace quelma::media
