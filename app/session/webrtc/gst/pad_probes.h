#pragma once
// The probes that count and time buffers where they flow (streaming threads): counters the main
// thread reads, the frame times (frame_times.h), and the still-frame filter of a capture on a clock.
// Each function takes its own references; the probe's data is freed with the probe.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quelma::gst {

// Written where data flows, read on the main thread.
struct MediaCounters {
  std::atomic<std::uint64_t> packetsIn{0};
  std::atomic<std::uint64_t> framesEncoded{0};
  std::atomic<std::uint64_t> framesDecoded{0};
  std::atomic<int> decodedWidth{0};
  std::atomic<int> decodedHeight{0};
  // The SSRC of the sound this side plays (0: none).
  std::atomic<std::uint32_t> soundSsrc{0};
};

// Every packet from the far side through a nicesrc's source pad (and, with frame times on, the
// first packet of each video frame as "received").
void countArrivals(GstPad* pad, std::shared_ptr<MediaCounters> counters);
// Each buffer into a payloader's sink pad is one encoded frame.
void countEncodedFrames(GstPad* pad, std::shared_ptr<MediaCounters> counters);

// Frame times: `stage` (a literal) keyed by each buffer's pts.
void notePts(GstPad* pad, const char* stage);
// Frame times: `stage` keyed by RTP timestamp, for the first packet of each frame, with the link
// from the packet's pts to its RTP timestamp (`stage` may be null: the link only). Plain RTP.
void noteRtp(GstPad* pad, const char* stage);

// A still screen is sent as one frame a second instead of thirty: frames identical to the last
// one passed are dropped before conversion and encoding, which is where a static desktop costs.
// One frame still passes every second, so the far side keeps seeing traffic and a fresh picture.
void skipStillFrames(GstPad* pad);

}  // namespace quelma::gst
