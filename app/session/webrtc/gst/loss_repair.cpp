#include "app/session/webrtc/gst/loss_repair.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

namespace quelma::gst {

namespace {

std::string factoryName(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

guint uintProperty(GstElement* element, const char* name) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) == nullptr) return 0;
  guint value = 0;
  g_object_get(element, name, &value, nullptr);
  return value;
}

std::uint64_t statsField(const GstStructure* stats, const char* name) {
  guint64 value = 0;
  if (stats != nullptr && gst_structure_get_uint64(stats, name, &value)) return value;
  return 0;
}

std::int64_t nowNs() { return static_cast<std::int64_t>(g_get_monotonic_time()) * 1000; }

bool tooSoon(const KeyFrameRequests& requests, std::int64_t now) {
  const std::int64_t last = requests.lastNs.load(std::memory_order_relaxed);
  return last >= 0 && now - last < std::chrono::nanoseconds(kKeyFrameGap).count();
}

// Upstream on the encoder's output: a request too soon after the last one is held back; the
// encoder's next output after the gap sends it on (see sendHeldKeyFrameRequest), so that no
// request is lost, only merged.
GstPadProbeReturn filterKeyFrameRequests(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  auto& requests = **static_cast<std::shared_ptr<KeyFrameRequests>*>(data);
  const std::int64_t now = nowNs();
  if (tooSoon(requests, now)) {
    requests.held.store(true, std::memory_order_relaxed);
    requests.dropped.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_DROP;
  }
  requests.lastNs.store(now, std::memory_order_relaxed);
  requests.passed.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn sendHeldKeyFrameRequest(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  auto& requests = **static_cast<std::shared_ptr<KeyFrameRequests>*>(data);
  if (!requests.held.load(std::memory_order_relaxed) || tooSoon(requests, nowNs())) return GST_PAD_PROBE_OK;
  requests.held.store(false, std::memory_order_relaxed);
  // Through the pad as if from downstream: the filter above lets it pass, the gap being over.
  gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  return GST_PAD_PROBE_OK;
}

// Frames (RTP timestamps) into the depayloader since the decoder's last picture.
struct FreezeWatch {
  std::atomic<int> framesIn{0};
  std::atomic<std::uint32_t> lastTimestamp{0};
  std::atomic<bool> any{false};
};

void noteFrameIn(FreezeWatch& watch, GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  if (watch.any.exchange(true) && watch.lastTimestamp.exchange(timestamp) == timestamp) return;
  watch.lastTimestamp.store(timestamp);
  watch.framesIn.fetch_add(1, std::memory_order_relaxed);
}

GstPadProbeReturn onPacketIn(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& watch = **static_cast<std::shared_ptr<FreezeWatch>*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) noteFrameIn(watch, gst_buffer_list_get(list, i));
  } else {
    noteFrameIn(watch, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  if (watch.framesIn.load(std::memory_order_relaxed) > kFramesWithoutPicture) {
    watch.framesIn.store(0, std::memory_order_relaxed);
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onPictureOut(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<std::shared_ptr<FreezeWatch>*>(data))->framesIn.store(0, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void askAgainWhileFrozen(GstElement* depayloader, GstElement* decoder) {
  auto watch = std::make_shared<FreezeWatch>();
  const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<FreezeWatch>*>(data); };
  GstPad* in = gst_element_get_static_pad(depayloader, "sink");
  GstPad* out = gst_element_get_static_pad(decoder, "src");
  if (in != nullptr && out != nullptr) {
    gst_pad_add_probe(in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onPacketIn,
                      new std::shared_ptr<FreezeWatch>(watch), release);
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, onPictureOut, new std::shared_ptr<FreezeWatch>(watch), release);
  }
  if (in != nullptr) gst_object_unref(in);
  if (out != nullptr) gst_object_unref(out);
}

std::string RepairCounts::describe() const {
  return "resend requests " + std::to_string(resendRequests) + ", resent " + std::to_string(resent) + ", asked " +
         std::to_string(asked) + ", repaired " + std::to_string(repaired) + ", lost " + std::to_string(lost) +
         ", FEC protected " + std::to_string(fecProtected) + ", rebuilt " + std::to_string(fecRecovered) + ", not " +
         std::to_string(fecUnrecovered) + ", key frames " + std::to_string(keyFramesPassed) + " (" +
         std::to_string(keyFramesDropped) + " requests merged)";
}

void configureRepairElement(GstElement* element) {
  const std::string name = factoryName(element);
  if (name == "rtprtxsend") {
    // By time, not by count: a key frame of a large screen is hundreds of packets.
    g_object_set(element, "max-size-time", static_cast<guint>(kResendHistory.count()), "max-size-packets", 0u, nullptr);
  }
}

void askForRetransmissions(GstElement* webrtc) {
  g_signal_connect(webrtc, "on-new-transceiver",
                   G_CALLBACK(+[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
                     g_object_set(transceiver, "do-nack", TRUE, nullptr);
                     // The viewer's video transceiver comes from the host's offer: it answers
                     // RED and ULPFEC only when it takes FEC itself (it then rebuilds from it).
                     GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
                     g_object_get(transceiver, "kind", &kind, nullptr);
                     if (kind == GST_WEBRTC_KIND_VIDEO) {
                       g_object_set(transceiver, "fec-type", GST_WEBRTC_FEC_TYPE_ULP_RED, nullptr);
                     }
                   }),
                   nullptr);
  // webrtcbin sets up each jitter buffer from its transceiver, which on the viewer's side it makes
  // only while answering, too late for the "do-nack" above: this handler runs after webrtcbin's.
  GstIterator* children = gst_bin_iterate_elements(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    if (factoryName(child) == "rtpbin") {
      g_signal_connect(child, "new-jitterbuffer",
                       G_CALLBACK(+[](GstElement*, GstElement* jitterBuffer, guint, guint, gpointer) {
                         // It would hold the first packet back for the whole wait, to reorder; the
                         // first picture must not wait for that. Nor may it guess when the next packet
                         // is due: a still screen sends nothing for up to a second, the guess runs out,
                         // the packet is written off as lost, and the change that then comes is
                         // dropped as too late. A gap is still asked for once a later packet shows it.
                         g_object_set(jitterBuffer, "do-retransmission", TRUE, "faststart-min-packets", 1u,
                                      "rtx-next-seqnum", FALSE, nullptr);
                       }),
                       nullptr);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);
}

void limitKeyFrameRequests(GstElement* encoder, std::shared_ptr<KeyFrameRequests> requests) {
  GstPad* source = gst_element_get_static_pad(encoder, "src");
  if (source == nullptr) return;
  const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<KeyFrameRequests>*>(data); };
  gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, filterKeyFrameRequests,
                    new std::shared_ptr<KeyFrameRequests>(requests), release);
  gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_BUFFER, sendHeldKeyFrameRequest,
                    new std::shared_ptr<KeyFrameRequests>(std::move(requests)), release);
  gst_object_unref(source);
}

RepairCounts readRepairCounts(GstElement* pipeline, const KeyFrameRequests& requests) {
  RepairCounts counts;
  counts.keyFramesPassed = requests.passed.load(std::memory_order_relaxed);
  counts.keyFramesDropped = requests.dropped.load(std::memory_order_relaxed);
  if (pipeline == nullptr) return counts;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    const std::string name = factoryName(element);
    if (name == "rtprtxsend") {
      counts.resendRequests += uintProperty(element, "num-rtx-requests");
      counts.resent += uintProperty(element, "num-rtx-packets");
    } else if (name == "rtpulpfecenc") {
      counts.fecProtected += uintProperty(element, "protected");
    } else if (name == "rtpulpfecdec") {
      counts.fecRecovered += uintProperty(element, "recovered");
      counts.fecUnrecovered += uintProperty(element, "unrecovered");
    } else if (name == "rtpjitterbuffer") {
      GstStructure* stats = nullptr;
      g_object_get(element, "stats", &stats, nullptr);
      counts.asked += statsField(stats, "rtx-count");
      counts.repaired += statsField(stats, "rtx-success-count");
      counts.lost += statsField(stats, "num-lost");
      if (stats != nullptr) gst_structure_free(stats);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return counts;
}

}  // namespace quelma::gst
