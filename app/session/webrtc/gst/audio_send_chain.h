#pragma once
// The host's sound sender: what the computer plays (the monitor of the default output, through
// the PulseAudio protocol, which PipeWire's PulseAudio service speaks too) → Opus → payloader → a
// sink pad of webrtcbin, as a transceiver of its own beside the video. Main thread only.
//
// Windows (designed, not built here): the same chain with WASAPI loopback capture of the default
// render endpoint (wasapi2src loopback=true low-latency=true), which follows the default device
// when it changes.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

// Where the sound comes from.
struct SoundSpec {
  // A PulseAudio source; the default output's monitor unless a test names another. The sound
  // server itself moves a capture of "@DEFAULT_MONITOR@" to the new output's monitor when the
  // default output changes (PulseAudio 16; the live sound test checks it): the session goes on.
  static constexpr const char* defaultMonitor = "@DEFAULT_MONITOR@";
  std::string device = defaultMonitor;
  // Opus target; voice and music alike stay well inside it. Silence costs next to nothing (DTX).
  int bitrate = 48000;
  int frameMs = 10;
  // The gst-launch description up to the encoder's input (raw audio).
  std::string sourceDescription() const;
  // From raw audio to RTP packets (the encoder is named "encoder", the payloader "payloader").
  std::string encoderDescription() const;
};

// Whether a sound server answers (a source or sink connects): false on a machine without one.
bool soundServerAnswers(const char* element, const std::string& device = {});

class LiveSoundTrack final : public MediaTrack {
public:
  explicit LiveSoundTrack(SoundSpec spec);
  std::string kind() const override { return "audio"; }
  std::string id() const override { return _id; }
  // The capture is torn down with the peer connection that carries it; stopping only marks it.
  void stop() override { _stopped = true; }
  bool stopped() const { return _stopped; }
  const SoundSpec& spec() const { return _spec; }

private:
  SoundSpec _spec;
  std::string _id;
  bool _stopped = false;
};

class AudioSendChain {
public:
  // Builds the chain into `pipeline` and links it to a new sink pad of `webrtc`. Throws
  // WebrtcError when it cannot be built or linked.
  static std::unique_ptr<AudioSendChain> create(GstElement* pipeline, GstElement* webrtc, const SoundSpec& spec,
                                                TransceiverDirection direction);
  ~AudioSendChain();
  AudioSendChain(const AudioSendChain&) = delete;
  AudioSendChain& operator=(const AudioSendChain&) = delete;

  // Starts capturing with the pipeline. Throws WebrtcError when it does not start.
  void start();
  // What the sound sent over the last second or so, RTP headers included (bits per second): what
  // the video leaves to it.
  int sentBitrate(std::chrono::steady_clock::time_point now);

private:
  explicit AudioSendChain(GstElement* bin) : _bin(bin) {}

  GstElement* _bin;
  std::shared_ptr<std::atomic<std::uint64_t>> _bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t _lastBytes = 0;
  std::chrono::steady_clock::time_point _lastAt{};
  int _rate = 0;
};

}  // namespace quelma::gst
