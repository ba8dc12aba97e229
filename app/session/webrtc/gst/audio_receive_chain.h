#pragma once
// The viewer's side of the sound: when webrtcbin adds a pad for the far side's Opus, a chain
// (depayloader, decoder that conceals losses and uses the in-band redundancy, a short output
// buffer) joins the pipeline and plays on the default output. The remote view's sound button
// (RemoteSound) mutes it where the samples flow.

#include <gst/gst.h>

namespace quelma::gst {

// On the streaming thread that added `pad`: false when the pad carries no sound. Otherwise the
// chain is built, linked and started (true), also when nothing can play it: then the sound goes
// to a sink that drops it (logged), so that the picture beside it is never held up.
bool attachSoundChain(GstElement* pipeline, GstPad* pad);

}  // namespace quelma::gst
