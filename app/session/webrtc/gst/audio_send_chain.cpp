#include "app/session/webrtc/gst/audio_send_chain.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>

#include "app/base/log.h"
#include "app/session/webrtc/gst/gst_support.h"

namespace quelma::gst {

namespace {

// Apart from the video's 96.
constexpr int opusPayload = 111;

std::atomic<int> nextSoundId{1};

std::string codecCaps() {
  return "application/x-rtp,media=audio,encoding-name=OPUS,payload=" + std::to_string(opusPayload) +
         ",clock-rate=48000,encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1";
}

void configureTransceiver(GstPad* sink, TransceiverDirection requested) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return;
  const GstWebRTCRTPTransceiverDirection direction = requested == TransceiverDirection::sendRecv
                                                         ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                                                         : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
  // The offer is made before the capture has produced anything: name the codec up front. Lost
  // sound is mended by the encoder's own redundancy, not by retransmission (too late to play).
  GstCaps* codec = gst_caps_from_string(codecCaps().c_str());
  g_object_set(transceiver, "direction", direction, "do-nack", FALSE, "codec-preferences", codec, nullptr);
  gst_caps_unref(codec);
  gst_object_unref(transceiver);
}

GstPadProbeReturn countBytes(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* bytes = static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    // What the packet takes on the wire beyond its RTP bytes: IPv4, UDP and the SRTP tag.
    (*bytes)->fetch_add(gst_buffer_get_size(buffer) + 20 + 8 + 10, std::memory_order_relaxed);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::string SoundSpec::sourceDescription() const {
  // A short capture buffer: the monitor hands 10 ms at a time. pulsesrc must not become the
  // pipeline's clock (the video runs on the system clock).
  return "pulsesrc name=capture device=\"" + device +
         "\" buffer-time=40000 latency-time=10000 provide-clock=false do-timestamp=true client-name=Quelma "
         "! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2";
}

std::string SoundSpec::encoderDescription() const {
  // Voice and music alike ("generic"); frames of 10 ms keep the delay short; in-band FEC mends a
  // lost packet from the next one; DTX sends a packet every 200 ms while the computer is silent.
  // Constrained VBR: plain VBR spends nearly twice the target on a steady tone.
  return "opusenc name=encoder audio-type=generic bitrate=" + std::to_string(bitrate) +
         " frame-size=" + std::to_string(frameMs) +
         " inband-fec=true packet-loss-percentage=5 dtx=true bitrate-type=constrained-vbr ! rtpopuspay name=payloader "
         "pt=" +
         std::to_string(opusPayload) + " dtx=true ! capsfilter caps=\"" + codecCaps() + "\"";
}

bool soundServerAnswers(const char* element, const std::string& device) {
  ensureInitialised();
  GstElement* probe = gst_element_factory_make(element, nullptr);
  if (probe == nullptr) return false;
  if (!device.empty()) g_object_set(probe, "device", device.c_str(), nullptr);
  // READY connects to the server and nothing more: no sound is read or played.
  const bool answers = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(probe, GST_STATE_NULL);
  gst_object_unref(probe);
  return answers;
}

LiveSoundTrack::LiveSoundTrack(SoundSpec spec)
    : _spec(std::move(spec)), _id("sound-" + std::to_string(nextSoundId.fetch_add(1))) {}

std::unique_ptr<AudioSendChain> AudioSendChain::create(GstElement* pipeline, GstElement* webrtc, const SoundSpec& spec,
                                                       TransceiverDirection direction) {
  const std::string description = spec.sourceDescription() + " ! " + spec.encoderDescription();
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr)
    throw WebrtcError("webrtc_error", "the sound pipeline cannot be built: " + takeErrorMessage(error));
  if (error != nullptr) g_error_free(error);

  std::unique_ptr<AudioSendChain> chain(new AudioSendChain(bin));
  GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
  GstPad* sent = gst_element_get_static_pad(payloader, "src");
  gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_BUFFER, countBytes,
                    new std::shared_ptr<std::atomic<std::uint64_t>>(chain->_bytes),
                    [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data); });
  gst_object_unref(sent);
  gst_object_unref(payloader);

  GstPad* sink = linkToWebrtc(pipeline, bin, webrtc);
  if (sink == nullptr) {
    chain->_bin = nullptr;
    throw WebrtcError("webrtc_error", "the sound track cannot be linked to the peer connection");
  }
  configureTransceiver(sink, direction);
  gst_object_unref(sink);
  return chain;
}

AudioSendChain::~AudioSendChain() = default;

void AudioSendChain::start() {
  if (_bin == nullptr || !gst_element_sync_state_with_parent(_bin)) {
    throw WebrtcError("webrtc_error", "the sound capture did not start");
  }
}

int AudioSendChain::sentBitrate(std::chrono::steady_clock::time_point now) {
  const std::uint64_t bytes = _bytes->load(std::memory_order_relaxed);
  if (_lastAt == std::chrono::steady_clock::time_point{}) {
    _lastAt = now;
    _lastBytes = bytes;
    return _rate;
  }
  const double seconds = std::chrono::duration<double>(now - _lastAt).count();
  if (seconds < 1.0) return _rate;
  _rate = static_cast<int>(static_cast<double>(bytes - _lastBytes) * 8.0 / seconds);
  _lastAt = now;
  _lastBytes = bytes;
  return _rate;
}

}  // namespace quelma::gst
