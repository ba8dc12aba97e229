#pragma once
// The RTP header extension "playout-delay" (http://www.webrtc.org/experiments/rtp-hdrext/playout-delay):
// the sender tells the receiver how long it may hold frames before showing them. A remote screen
// wants every picture shown as soon as it is decoded, so the host sends 0 and 0: browsers then skip
// their smoothing delay and render each frame at once (the desktop viewer shows frames at once
// anyway and ignores it). Three bytes: minimum and maximum, 12 bits each, in units of 10 ms.
#include <gst/rtp/rtp.h>

namespace quelma::gst {

inline constexpr const char* kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
// Its id in our offers (one-byte header form: 1–14); no other extension is offered.
inline constexpr unsigned kPlayoutDelayId = 1;

// Registers the extension's element once per process, so that GStreamer finds it by its URI (a
// receiving depayloader looks extensions up that way). Called at start-up.
void registerPlayoutDelay();

// A new extension element writing a zero delay, with the given id (the caller owns it).
GstRTPHeaderExtension* newZeroPlayoutDelay(unsigned id = kPlayoutDelayId);

}  // namespace quelma::gst
