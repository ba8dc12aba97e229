#pragma once
// What the host's video sender is built with, as a plain value: the encoder and its settings,
// derived from the captured picture, the codec and the limits the session asks for. No GStreamer
// here: the send chain turns the plan into elements.

#include <optional>
#include <string>
#include <string_view>

namespace quelma::media {

enum class VideoCodec { h264, vp8 };

struct SendRequest {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;  // of the captured picture
  int height = 0;
  int framerate = 30;             // the capture's
  std::optional<int> maxBitrate;  // bits per second, from the send encoding
  std::optional<double> maxFramerate;
  int encoderThreads = 0;  // 0: by codec
};

struct SendPlan {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;
  int height = 0;
  int framerate = 30;
  int bitrate = 0;       // what suits the picture, bits per second: the most the link is asked for
  int startBitrate = 0;  // what the encoder starts at, before the link has said what it carries
  int maxBitrate = 0;    // the send encoding's ceiling
  int minBitrate = 0;    // the floor the picture still holds at
  int threads = 1;
  // Frames between periodic key frames; 0: only when the link comes up and when the receiver asks.
  int keyFrameInterval = 0;

  // The gst-launch description from the encoder (named "encoder") to the payloader ("payloader").
  std::string encoderDescription() const;
  // The RTP caps the offer names before the encoder has produced anything.
  std::string codecPreferences() const;
};

SendPlan planSend(const SendRequest& request);

// The encoder's bit rate property and the value it takes, in the encoder's own unit.
struct EncoderRate {
  std::string_view property;  // a literal: its data() ends in a NUL
  int value;
  bool operator==(const EncoderRate&) const = default;
};
EncoderRate encoderRate(VideoCodec codec, int bitsPerSecond);

}  // namespace quelma::media
