#pragma once
// Where a frame's milliseconds go: with QUELMA_FRAME_TIMES set in the environment, each stage a
// video frame passes prints "frame-time <stage> <key> <CLOCK_MONOTONIC ns>" to standard error —
// on the host: damaged, pushed (to the encoder), encoding, encoded, sent (the first packet leaves
// the payloader; keyed by RTP timestamp, after "rtp <pts> <rtp timestamp>"); on the viewer:
// received (the first packet arrives, by RTP timestamp), "rtp" again (RTP timestamp to the
// viewer's own pts), decoded, converted, replaced (a newer frame took its place before the main
// thread showed it), shown (on the main thread), painting and painted (the paint's start and end). Host keys before
// the payloader are the picture's pts; viewer keys after the depayloader its own. The screen
// benchmark joins both sides on one clock. Without the variable nothing is printed (one test of a
// flag per stage). Any thread.

#include <cstdint>

namespace quelma {

bool frameTimesOn();
long long frameTimeNow();
void noteFrameTime(const char* stage, std::uint64_t key, long long ns = frameTimeNow());
// The link between two keys (a pts and the RTP timestamp it went out or came in with).
void noteFrameKeys(std::uint64_t pts, std::uint64_t rtpTimestamp);

}  // namespace quelma
