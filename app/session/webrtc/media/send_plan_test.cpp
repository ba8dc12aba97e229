#include "app/session/webrtc/media/send_plan.h"

#include <gtest/gtest.h>

namespace quelma::media {
namespace {

SendRequest picture(VideoCodec codec, int width, int height, std::optional<int> maxBitrate = std::nullopt,
                    std::optional<double> maxFramerate = std::nullopt, int threads = 0) {
  SendRequest request;
  request.codec = codec;
  request.width = width;
  request.height = height;
  request.framerate = 30;
  request.maxBitrate = maxBitrate;
  request.maxFramerate = maxFramerate;
  request.encoderThreads = threads;
  return request;
}

struct PlanCase {
  const char* name;
  SendRequest request;
  int bitrate, startBitrate, minBitrate, maxBitrate, framerate, threads, keyFrameInterval;
};

TEST(SendPlanTest, FollowsThePictureTheCodecAndTheLimits) {
  constexpr auto h264 = VideoCodec::h264;
  const PlanCase cases[] = {
      // 0.05 bit per pixel and frame: 1920×1080×30 → 3.1 Mbit/s; the encoder starts at 1 Mbit/s.
      {"1080p30 H.264", picture(h264, 1920, 1080), 3110400, 1000000, 300000, 4000000, 30, 2, 0},
      {"4K hits the ceiling", picture(h264, 3840, 2160), 4000000, 1000000, 300000, 4000000, 30, 2, 0},
      {"a tiny picture holds the floor", picture(h264, 320, 240), 300000, 300000, 300000, 4000000, 30, 2, 0},
      {"a small picture starts at its own rate", picture(h264, 640, 480), 460800, 460800, 300000, 4000000, 30, 2, 0},
      {"the encoding's ceiling wins", picture(h264, 1920, 1080, 800000), 800000, 800000, 300000, 800000, 30, 2, 0},
      {"a ceiling below the floor lowers it", picture(h264, 1920, 1080, 200000), 200000, 200000, 200000, 200000, 30, 2,
       0},
      {"the encoding's frame rate", picture(h264, 1920, 1080, std::nullopt, 15.0), 1555200, 1000000, 300000, 4000000,
       15, 2, 0},
      {"VP8: one thread, a key frame every 10 s", picture(VideoCodec::vp8, 1920, 1080), 3110400, 1000000, 300000,
       4000000, 30, 1, 300},
      {"threads asked for", picture(h264, 1280, 720, std::nullopt, std::nullopt, 4), 1382400, 1000000, 300000, 4000000,
       30, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SendPlan plan = planSend(c.request);
    EXPECT_EQ(plan.bitrate, c.bitrate);
    EXPECT_EQ(plan.startBitrate, c.startBitrate);
    EXPECT_EQ(plan.minBitrate, c.minBitrate);
    EXPECT_EQ(plan.maxBitrate, c.maxBitrate);
    EXPECT_EQ(plan.framerate, c.framerate);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.keyFrameInterval, c.keyFrameInterval);
  }
}

TEST(SendPlanTest, DescribesTheEncoderInItsOwnUnits) {
  const SendPlan h264 = planSend(picture(VideoCodec::h264, 1920, 1080));
  const std::string x264 = h264.encoderDescription();
  EXPECT_NE(x264.find("x264enc name=encoder"), std::string::npos);
  EXPECT_NE(x264.find(" bitrate=1000 "), std::string::npos) << x264;  // kbit/s, the start
  EXPECT_NE(x264.find(" sliced-threads=true"), std::string::npos);
  EXPECT_NE(x264.find("key-int-max=1073741824"), std::string::npos);
  EXPECT_NE(x264.find("rtph264pay name=payloader"), std::string::npos);
  EXPECT_NE(h264.codecPreferences().find("encoding-name=H264"), std::string::npos);

  const SendPlan single = planSend(picture(VideoCodec::h264, 1920, 1080, std::nullopt, std::nullopt, 1));
  EXPECT_EQ(single.encoderDescription().find("sliced-threads"), std::string::npos);

  const SendPlan vp8 = planSend(picture(VideoCodec::vp8, 1920, 1080));
  const std::string vpx = vp8.encoderDescription();
  EXPECT_NE(vpx.find(" target-bitrate=1000000 "), std::string::npos) << vpx;  // bit/s
  EXPECT_NE(vpx.find("keyframe-max-dist=300 "), std::string::npos);
  EXPECT_NE(vpx.find("rtpvp8pay name=payloader"), std::string::npos);
  EXPECT_NE(vp8.codecPreferences().find("encoding-name=VP8"), std::string::npos);
}

TEST(SendPlanTest, TheRunningEncoderTakesItsRateInItsOwnUnit) {
  EXPECT_EQ(encoderRate(VideoCodec::h264, 1500000), (EncoderRate{"bitrate", 1500}));
  EXPECT_EQ(encoderRate(VideoCodec::vp8, 1500000), (EncoderRate{"target-bitrate", 1500000}));
  EXPECT_EQ(encoderRate(VideoCodec::h264, 500), (EncoderRate{"bitrate", 1})) << "x264enc refuses 0";
}

}  // namespace
}  // namespace quelma::media
