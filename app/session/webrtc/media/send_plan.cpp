#include "app/session/webrtc/media/send_plan.h"

#include <algorithm>

namespace quelma::media {

namespace {
constexpr int defaultCeiling = 4000000;
constexpr int lowestFloor = 300000;
// Most links people work over carry this much; the rate grows from here as the receiver's reports
// show room (a whole 1080p picture's rate at once would fill a slow uplink's queue for seconds).
constexpr int safeStart = 1000000;
// x264's "infinite" key frame interval.
constexpr long long x264NoPeriodicKeyFrames = 1LL << 30;
}  // namespace

SendPlan planSend(const SendRequest& request) {
  SendPlan plan;
  plan.codec = request.codec;
  plan.width = request.width;
  plan.height = request.height;
  plan.maxBitrate = request.maxBitrate.value_or(defaultCeiling);
  plan.framerate = request.framerate;
  if (request.maxFramerate) plan.framerate = std::min(plan.framerate, static_cast<int>(*request.maxFramerate));
  plan.minBitrate = std::min(lowestFloor, plan.maxBitrate);
  // A target that suits the picture: about 0.05 bit per pixel and frame (≈ 3 Mbit/s for 1080p30),
  // never above the encoding's ceiling.
  const double pixelsPerSecond = static_cast<double>(plan.width) * plan.height * plan.framerate;
  plan.bitrate = std::clamp(static_cast<int>(pixelsPerSecond * 0.05), plan.minBitrate, plan.maxBitrate);
  plan.startBitrate = std::min(plan.bitrate, std::max(safeStart, plan.minBitrate));
  // Measured on two cores: x264 with two slice threads halves the encode time of a 1080p frame at
  // the same CPU cost; VP8 is fastest on one thread.
  plan.threads = request.encoderThreads > 0 ? request.encoderThreads : (request.codec == VideoCodec::h264 ? 2 : 1);
  // H.264 sends no periodic key frames (a key frame of a 1080p screen is a burst that delays
  // everything behind it): one when the link comes up and one whenever the receiver asks (a loss
  // that retransmission did not mend). It must be a true IDR picture: x264's intra refresh answers a
  // request with a refresh wave, which browsers' decoders cannot start from, so a browser viewer
  // froze on its first picture. VP8 (the fallback) keeps a key frame every 10 s.
  plan.keyFrameInterval = request.codec == VideoCodec::vp8 ? plan.framerate * 10 : 0;
  return plan;
}

std::string SendPlan::encoderDescription() const {
  if (codec == VideoCodec::vp8) {
    return "vp8enc name=encoder deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 error-resilient=default "
           "keyframe-max-dist=" +
           std::to_string(keyFrameInterval) + " threads=" + std::to_string(threads) +
           " target-bitrate=" + std::to_string(startBitrate) +
           " ! rtpvp8pay name=payloader mtu=1200 picture-id-mode=15-bit";
  }
  const long long keyInterval = keyFrameInterval > 0 ? keyFrameInterval : x264NoPeriodicKeyFrames;
  return "x264enc name=encoder tune=zerolatency speed-preset=ultrafast bframes=0 b-adapt=false key-int-max=" +
         std::to_string(keyInterval) + " threads=" + std::to_string(threads) +
         " bitrate=" + std::to_string(startBitrate / 1000) + " vbv-buf-capacity=200" +
         (threads > 1 ? " sliced-threads=true" : "") +
         " ! video/x-h264,profile=constrained-baseline ! rtph264pay name=payloader mtu=1200 "
         "config-interval=-1 aggregate-mode=zero-latency";
}

EncoderRate encoderRate(VideoCodec codec, int bitsPerSecond) {
  // x264enc takes kbit/s, vp8enc bit/s; both apply a change to the running encoder.
  if (codec == VideoCodec::vp8) return {"target-bitrate", std::max(1, bitsPerSecond)};
  return {"bitrate", std::max(1, bitsPerSecond / 1000)};
}

std::string SendPlan::codecPreferences() const {
  return codec == VideoCodec::vp8 ? "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"
                                  : "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
                                    "packetization-mode=(string)1";
}

}  // namespace quelma::media
