#pragma once
// One RTCP report block about the stream we send, as the RTP session keeps it, and what two of
// them say about the link: the round trip, the loss since the receiver's previous report, and what
// reached the receiver in between.

#include <cstdint>
#include <optional>

#include "app/session/webrtc/media/congestion_controller.h"

namespace quelma::media {

struct ReportBlock {
  unsigned fractionLost = 0;  // of 256
  int packetsLost = 0;        // cumulative
  unsigned extendedHighest = 0;
  unsigned lastSenderReport = 0;  // middle 32 bits of the NTP time of the last sender report it had
  unsigned delaySinceLast = 0;    // 1/65536 s
  unsigned roundTrip = 0;         // 1/65536 s, 0: none yet
  // Our side's counts when the block was read (RTP payload bytes).
  std::uint64_t octetsSent = 0;
  std::uint64_t packetsSent = 0;
  // False: the block is about another stream of ours (the retransmissions), which the RTP session
  // kept in the same place; only its round trip is of use.
  bool aboutVideo = true;
  bool operator==(const ReportBlock&) const = default;
};

// The feedback of `block`, read at `now`; with `previous` (read `seconds` before) also what reached
// the receiver in between.
LinkFeedback feedbackFrom(const ReportBlock& block, const std::optional<ReportBlock>& previous, double seconds,
                          Milliseconds now);

}  // namespace quelma::media
