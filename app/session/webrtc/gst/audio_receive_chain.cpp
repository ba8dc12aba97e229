#include "app/session/webrtc/gst/audio_receive_chain.h"

#include <atomic>
#include <string>

#include "app/base/log.h"
#include "app/session/webrtc/gst/audio_send_chain.h"
#include "app/session/webrtc/gst/gst_support.h"
#include "app/session/webrtc/remote_sound.h"

namespace quelma::gst {

namespace {

std::atomic<bool> noOutputNoted{false};

// Follows the sound button: the volume's mute is changed from the samples' own thread.
GstPadProbeReturn followMute(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  auto* applied = static_cast<std::atomic<int>*>(data);
  const int muted = RemoteSound::muted() ? 1 : 0;
  if (applied->exchange(muted) != muted) {
    GstElement* volume = gst_pad_get_parent_element(pad);
    if (volume != nullptr) {
      g_object_set(volume, "mute", muted == 1, nullptr);
      gst_object_unref(volume);
    }
  }
  return GST_PAD_PROBE_OK;
}

// The decoder says it may hold back the longest Opus packet (120 ms) before its output, because of
// the redundancy it reads from the next packet; it holds exactly one frame. Its latency is told as
// what is upstream of it plus one frame, or the output would play that much later.
GstPadProbeReturn answerDecoderLatency(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) return GST_PAD_PROBE_OK;
  GstElement* decoder = gst_pad_get_parent_element(pad);
  if (decoder == nullptr) return GST_PAD_PROBE_OK;
  GstPad* input = gst_element_get_static_pad(decoder, "sink");
  gst_object_unref(decoder);
  GstQuery* upstream = gst_query_new_latency();
  const bool answered = input != nullptr && gst_pad_peer_query(input, upstream);
  if (input != nullptr) gst_object_unref(input);
  if (!answered) {
    gst_query_unref(upstream);
    return GST_PAD_PROBE_OK;
  }
  gboolean live = FALSE;
  GstClockTime min = 0;
  GstClockTime max = 0;
  gst_query_parse_latency(upstream, &live, &min, &max);
  gst_query_unref(upstream);
  const GstClockTime frame = static_cast<GstClockTime>(GPOINTER_TO_INT(data)) * GST_MSECOND;
  gst_query_set_latency(query, live, min + frame, GST_CLOCK_TIME_IS_VALID(max) ? max + frame : max);
  return GST_PAD_PROBE_HANDLED;
}

// A packet lost in a pause (DTX) is announced as a gap of no length: concealing "one frame" for it
// would put the decoder's output a frame ahead of the packets' own times, more at every such loss.
GstPadProbeReturn dropEmptyGaps(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_GAP) return GST_PAD_PROBE_OK;
  GstClockTime start = 0;
  GstClockTime duration = 0;
  gst_event_parse_gap(event, &start, &duration);
  return GST_CLOCK_TIME_IS_VALID(duration) && duration > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// The jitter buffer that feeds `pad`: upstream through webrtcbin's and rtpbin's ghost pads and the
// payload demuxer. Null when the layout is not the expected one.
GstElement* jitterBufferBehind(GstPad* pad) {
  GstPad* at = GST_PAD(gst_object_ref(pad));
  for (int step = 0; step < 12 && at != nullptr; ++step) {
    if (GST_IS_GHOST_PAD(at)) {
      GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(at));
      gst_object_unref(at);
      at = target;
      continue;
    }
    GstElement* element = gst_pad_get_parent_element(at);
    gst_object_unref(at);
    at = nullptr;
    if (element == nullptr) break;
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtpjitterbuffer") == 0) return element;
    // One step upstream: what feeds the element's first input.
    GstIterator* inputs = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(inputs, &item) == GST_ITERATOR_OK) {
      at = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)));
      g_value_unset(&item);
    }
    gst_iterator_free(inputs);
    gst_object_unref(element);
  }
  if (at != nullptr) gst_object_unref(at);
  return nullptr;
}

}  // namespace

bool attachSoundChain(GstElement* pipeline, GstPad* pad, const std::shared_ptr<MediaCounters>& counters) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return false;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const bool sound = g_strcmp0(gst_structure_get_string(structure, "media"), "audio") == 0;
  const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
  const bool opus = encoding != nullptr && g_ascii_strcasecmp(encoding, "OPUS") == 0;
  guint ssrc = 0;
  if (sound && gst_structure_get_uint(structure, "ssrc", &ssrc)) counters->soundSsrc.store(ssrc);
  gst_caps_unref(caps);
  if (!sound) return false;

  // Latency first, and steady: every sample plays at its arrival time plus a fixed delay (the
  // jitter buffer's wait, one decoder frame, the output's buffer: about 50 ms), silence between
  // sounds included. Played as it came instead, the output ran dry at each pause the sender skips
  // (DTX) and on every late packet, and did not always start again. A lost packet is rebuilt from
  // the next one's redundancy or concealed once the jitter buffer gives up on it.
  std::string output =
      "pulsesink name=output buffer-time=20000 latency-time=5000 sync=true provide-clock=false client-name=Quelma";
  if (!soundServerAnswers("pulsesink")) {
    if (!noOutputNoted.exchange(true)) postToMain([] { appLog("sound: nothing to play it on; it is dropped"); });
    output = "fakesink name=output sync=false async=false";
  }
  if (opus) {
    if (GstElement* jitter = jitterBufferBehind(pad)) {
      // No retransmission for sound (the host keeps none) and no waiting for it: a missing packet is
      // declared lost after the short wait, and the decoder fills it in.
      g_object_set(jitter, "latency", static_cast<guint>(kSoundJitterMs), "do-retransmission", FALSE, "do-lost", TRUE,
                   nullptr);
      gst_object_unref(jitter);
    } else {
      postToMain([] { appLog("sound: its jitter buffer was not found; it waits as long as the picture's"); });
    }
  }
  const std::string description =
      opus ? "queue max-size-time=100000000 leaky=downstream ! rtpopusdepay ! opusdec name=decoder plc=true "
             "use-inband-fec=true ! audioconvert ! audioresample ! volume name=volume ! " +
                 output
           : "fakesink sync=false async=false";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    std::string message = takeErrorMessage(error);
    postToMain([message] { appLog("sound not played: " + message); });
    return true;
  }
  if (error != nullptr) g_error_free(error);
  if (GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder")) {
    GstPad* out = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, answerDecoderLatency, GINT_TO_POINTER(kSoundFrameMs),
                      nullptr);
    gst_object_unref(out);
    gst_object_unref(decoder);
  }
  if (GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder")) {
    GstPad* in = gst_element_get_static_pad(decoder, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropEmptyGaps, nullptr, nullptr);
    gst_object_unref(in);
    gst_object_unref(decoder);
  }
  if (GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "volume")) {
    GstPad* in = gst_element_get_static_pad(volume, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, followMute, new std::atomic<int>(-1),
                      [](gpointer data) { delete static_cast<std::atomic<int>*>(data); });
    gst_object_unref(in);
    gst_object_unref(volume);
  }
  const GstPadLinkReturn linked = linkFromWebrtc(pipeline, pad, bin);
  if (linked != GST_PAD_LINK_OK) {
    postToMain([linked] { appLog("sound not played: link failed (" + std::to_string(linked) + ")"); });
  }
  return true;
}

}  // namespace quelma::gst
