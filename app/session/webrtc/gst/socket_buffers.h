#pragma once
// The kernel buffers of the connection's UDP sockets. The default receive buffer (about 200 KB on
// Linux, some 90 packets) overflows whenever the thread that reads the socket stalls for a few tens
// of milliseconds while data arrives at tens of Mbit/s; every packet lost there halves the data
// channel's congestion window, which then grows back by one packet per round trip, so a file over
// a link with a real round trip crawls. A larger buffer absorbs such stalls. The kernel caps what is
// asked at its own limit (net.core.rmem_max), so asking never fails for size.
#include <gst/gst.h>

namespace quelma::gst {

// What is asked for each socket's receive buffer.
inline constexpr int iceReceiveBufferBytes = 4 * 1024 * 1024;

// Sets the receive buffer of every ICE socket of `webrtc` (its transceivers' and its data
// channels'); sockets made later keep the default until it is called again.
void enlargeIceReceiveBuffers(GstElement* webrtc);

}  // namespace quelma::gst
