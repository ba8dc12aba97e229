#include "app/session/webrtc/gst/playout_delay.h"

#include <cstring>

namespace quelma::gst {
namespace {

struct PlayoutDelay {
  GstRTPHeaderExtension parent;
};

struct PlayoutDelayClass {
  GstRTPHeaderExtensionClass parent;
};

G_DEFINE_TYPE(PlayoutDelay, quelma_playout_delay, GST_TYPE_RTP_HEADER_EXTENSION)

GstRTPHeaderExtensionFlags supportedFlags(GstRTPHeaderExtension*) {
  return GstRTPHeaderExtensionFlags(GST_RTP_HEADER_EXTENSION_ONE_BYTE | GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize maxSize(GstRTPHeaderExtension*, const GstBuffer*) { return 3; }

gssize write(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*, guint8* data,
             gsize size) {
  if (size < 3) return -1;
  std::memset(data, 0, 3);  // minimum 0, maximum 0
  return 3;
}

// What a peer sends in it is no instruction to us: the desktop viewer shows frames at once anyway,
// so whatever comes is ignored (never a reason to drop the packet).
gboolean read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize, GstBuffer*) { return TRUE; }

void quelma_playout_delay_class_init(PlayoutDelayClass* klass) {
  auto* extension = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  extension->get_supported_flags = supportedFlags;
  extension->get_max_size = maxSize;
  extension->write = write;
  extension->read = read;
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay", GST_RTP_HDREXT_ELEMENT_CLASS,
                                        "Asks the receiver to show frames without delay", "Quelma");
  gst_rtp_header_extension_class_set_uri(extension, kPlayoutDelayUri);
}

void quelma_playout_delay_init(PlayoutDelay*) {}

}  // namespace

void registerPlayoutDelay() {
  static const bool registered =
      gst_element_register(nullptr, "quelmaplayoutdelay", GST_RANK_MARGINAL, quelma_playout_delay_get_type());
  (void)registered;
}

GstRTPHeaderExtension* newZeroPlayoutDelay(unsigned id) {
  registerPlayoutDelay();
  auto* extension = GST_RTP_HEADER_EXTENSION(g_object_new(quelma_playout_delay_get_type(), nullptr));
  gst_object_ref_sink(extension);
  gst_rtp_header_extension_set_id(extension, id);
  return extension;
}

}  // namespace quelma::gst
