#pragma once
// The viewer's side of the video: when webrtcbin adds a pad for the far side's video, a decode
// chain (depayloader, decoder, one pass that converts and scales, an app sink) joins the pipeline,
// and its frames go to the main thread through a LiveRemoteVideoTrack.

#include <gst/gst.h>

#include <memory>

#include "app/session/webrtc/gst/live_media.h"
#include "app/session/webrtc/gst/pad_probes.h"

namespace quelma::gst {

// On the streaming thread that added `pad`: builds the decode chain into `pipeline`, links it and
// starts it. None (logged on the main thread) when the pad carries no video or the chain cannot
// be built or linked.
std::shared_ptr<LiveRemoteVideoTrack> attachReceiveChain(GstElement* pipeline, GstPad* pad,
                                                         const std::shared_ptr<MediaCounters>& counters);

}  // namespace quelma::gst
