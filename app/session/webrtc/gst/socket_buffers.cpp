#include "app/session/webrtc/gst/socket_buffers.h"

#include <gst/webrtc/webrtc.h>

#include <vector>

namespace quelma::gst {

namespace {

// The ICE transport under a DTLS transport, with a reference of its own.
GObject* iceTransportOf(GstWebRTCDTLSTransport* dtls) {
  if (dtls == nullptr) return nullptr;
  GstWebRTCICETransport* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  return G_OBJECT(ice);
}

}  // namespace

void enlargeIceReceiveBuffers(GstElement* webrtc) {
  if (webrtc == nullptr) return;
  std::vector<GObject*> transports;
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  if (transceivers != nullptr) {
    for (guint i = 0; i < transceivers->len; ++i) {
      auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* sender = nullptr;
      g_object_get(transceiver, "sender", &sender, nullptr);
      if (sender == nullptr) continue;
      GstWebRTCDTLSTransport* dtls = nullptr;
      g_object_get(sender, "transport", &dtls, nullptr);
      gst_object_unref(sender);
      if (GObject* ice = iceTransportOf(dtls)) transports.push_back(ice);
      if (dtls != nullptr) gst_object_unref(dtls);
    }
    g_array_unref(transceivers);
  }
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (sctp != nullptr) {
    GstWebRTCDTLSTransport* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
    if (GObject* ice = iceTransportOf(dtls)) transports.push_back(ice);
    if (dtls != nullptr) gst_object_unref(dtls);
  }
  for (GObject* ice : transports) {
    // libnice's transport has the property; another ICE implementation may not.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "receive-buffer-size") != nullptr) {
      g_object_set(ice, "receive-buffer-size", iceReceiveBufferBytes, nullptr);
    }
    g_object_unref(ice);
  }
}

}  // namespace quelma::gst
