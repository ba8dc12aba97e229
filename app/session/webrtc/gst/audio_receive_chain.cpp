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

  // Latency first: the output keeps 40 ms of sound at most and is fed as packets arrive (the
  // picture is shown at once too, so the two stay in step); a lost packet is rebuilt from the
  // next one's redundancy or concealed.
  std::string output =
      "pulsesink name=output buffer-time=40000 latency-time=10000 sync=false provide-clock=false "
      "client-name=Quelma";
  if (!soundServerAnswers("pulsesink")) {
    if (!noOutputNoted.exchange(true)) postToMain([] { appLog("sound: nothing to play it on; it is dropped"); });
    output = "fakesink name=output sync=false async=false";
  }
  const std::string description =
      opus ? "queue max-size-time=100000000 leaky=downstream ! rtpopusdepay ! opusdec plc=true use-inband-fec=true ! "
             "audioconvert ! audioresample ! volume name=volume ! " +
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
