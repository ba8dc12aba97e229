#pragma once
// Repairing lost video packets on a live link, both ways: the viewer asks for what is missing
// (NACK) and holds a gap open a little while for the answer; the host keeps its recent packets and
// resends them (RTX); key-frame requests, which cost the link a whole picture, are answered at most
// once every kKeyFrameGap (later ones merged, none lost). The elements are webrtcbin's own: they are set up as
// webrtcbin adds them.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quelma::gst {

// How long the viewer's jitter buffer waits for a packet it asked for again before it gives up
// on it. A packet that arrives in order is never held back.
constexpr std::chrono::milliseconds kRepairWait{250};
// How far back the host can resend.
constexpr std::chrono::milliseconds kResendHistory{1000};
// Key frames asked for closer together than this are merged into one at the end of the gap.
constexpr std::chrono::milliseconds kKeyFrameGap{250};

struct KeyFrameRequests {
  std::atomic<std::uint64_t> passed{0};
  std::atomic<std::uint64_t> dropped{0};  // merged into a later one
  std::atomic<std::int64_t> lastNs{-1};
  std::atomic<bool> held{false};
};

// What the repair did so far in one pipeline.
struct RepairCounts {
  std::uint64_t resendRequests = 0;  // host: packets the viewer asked for again
  std::uint64_t resent = 0;          // host: packets resent
  std::uint64_t asked = 0;           // viewer: retransmission requests sent
  std::uint64_t repaired = 0;        // viewer: asked-for packets that came in time
  std::uint64_t lost = 0;            // viewer: packets given up on
  std::uint64_t fecProtected = 0;    // host: video packets sent with FEC behind them
  std::uint64_t fecRecovered = 0;    // viewer: lost packets rebuilt from FEC
  std::uint64_t fecUnrecovered = 0;  // viewer: lost packets FEC could not rebuild
  std::uint64_t keyFramesPassed = 0;
  std::uint64_t keyFramesDropped = 0;
  std::string describe() const;
};

// From deep-element-added: the host's resend history.
void configureRepairElement(GstElement* element);
// Right after `webrtc` is made: every transceiver it makes (the viewer's come from the host's offer)
// asks for and answers retransmissions, and every jitter buffer asks for what is missing.
void askForRetransmissions(GstElement* webrtc);
// Host: key-frame requests reaching `encoder` within kKeyFrameGap of the last one passed wait for
// the gap's end.
void limitKeyFrameRequests(GstElement* encoder, std::shared_ptr<KeyFrameRequests> requests);
RepairCounts readRepairCounts(GstElement* pipeline, const KeyFrameRequests& requests);

// Viewer: asks for a key frame again whenever kFramesWithoutPicture frames have come into
// `depayloader` and none out of `decoder`. The depayloader asks once per loss; where the decoder
// cannot go on without a key frame (none yet, or a depayloader that waits for one), a request lost
// on the way would leave the picture frozen.
constexpr int kFramesWithoutPicture = 3;
void askAgainWhileFrozen(GstElement* depayloader, GstElement* decoder);

}  // namespace quelma::gst
