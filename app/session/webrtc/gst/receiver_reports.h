#pragma once
// What the receiver says about the video we send, read from the RTP session's own record of its
// receiver reports (RTCP report blocks about our stream): the round trip, the loss since its
// previous report, and from two reports what reached it in between. Any receiver sends these: the
// desktop viewer and a browser alike. Main thread.

#include <gst/gst.h>

#include <optional>

#include "app/session/webrtc/media/congestion_controller.h"

namespace quelma::gst {

class ReceiverReports {
public:
  // `rtpSession`: the GstRtpSession element that carries the video (a reference is taken).
  explicit ReceiverReports(GstElement* rtpSession);
  ~ReceiverReports();
  ReceiverReports(const ReceiverReports&) = delete;
  ReceiverReports& operator=(const ReceiverReports&) = delete;

  // A report that arrived since the last call, or none.
  std::optional<media::LinkFeedback> poll(media::Milliseconds now);

  // The raw fields of one report block about our stream, as the RTP session keeps them.
  struct Block {
    unsigned fractionLost = 0;  // of 256
    int packetsLost = 0;        // cumulative
    unsigned extendedHighest = 0;
    unsigned lastSenderReport = 0;  // middle 32 bits of the NTP time of the last SR it had
    unsigned delaySinceLast = 0;    // 1/65536 s
    unsigned roundTrip = 0;         // 1/65536 s, 0: none yet
    std::uint64_t octetsSent = 0;
    std::uint64_t packetsSent = 0;
    // False: the block is about another stream of ours (the retransmissions), which the RTP
    // session kept in the same place; only its round trip is of use.
    bool aboutVideo = true;
    bool operator==(const Block&) const = default;
  };
  // The feedback between two blocks (`previous` none: the first one), seen `seconds` apart.
  static media::LinkFeedback feedbackOf(const Block& block, const std::optional<Block>& previous, double seconds,
                                        media::Milliseconds now);

private:
  std::optional<Block> read() const;

  GstElement* _session;
  std::optional<Block> _last;
  std::optional<Block> _lastOther;
  media::Milliseconds _lastAt{0};
};

}  // namespace quelma::gst
