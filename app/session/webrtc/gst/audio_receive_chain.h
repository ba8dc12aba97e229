#pragma once
// The viewer's side of the sound: when webrtcbin adds a pad for the far side's Opus, a chain
// (depayloader, decoder that conceals losses and uses the in-band redundancy, an output that plays
// each sample a fixed short time after it arrived) joins the pipeline and plays on the default
// output. The remote view's sound button
// (RemoteSound) mutes it where the samples flow.

#include <gst/gst.h>

#include <memory>

#include "app/session/webrtc/gst/pad_probes.h"

namespace quelma::gst {

// How long the viewer waits for a late sound packet before it is concealed (and so how much of the
// link's jitter it absorbs), and the sender's frame length.
inline constexpr int kSoundJitterMs = 15;
inline constexpr int kSoundFrameMs = 10;

// On the streaming thread that added `pad`: false when the pad carries no sound. Otherwise the
// chain is built, linked and started (true), also when nothing can play it: then the sound goes
// to a sink that drops it (logged), so that the picture beside it is never held up.
// The stream's SSRC goes to `counters` (it tells the sound's statistics from the video's).
bool attachSoundChain(GstElement* pipeline, GstPad* pad, const std::shared_ptr<MediaCounters>& counters);

}  // namespace quelma::gst
