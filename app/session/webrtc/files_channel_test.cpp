#include "app/session/webrtc/files_channel.h"

#include <gtest/gtest.h>

#include "app/session/webrtc/testing/fake_webrtc_api.h"

namespace quelma {
namespace {

using testing::FakeDataChannel;

TEST(WebrtcFilesChannel, BuffersFramesUntilListenedAndEndsWhenTheChannelCloses) {
  auto data = std::make_shared<FakeDataChannel>("files", DataChannelState::connecting);
  int opened = 0;
  auto channel = WebrtcFilesChannel::create(data, [](const std::string& text) { return text == "legacy"; });
  channel->setOnOpened([&] { ++opened; });
  channel->checkState();
  EXPECT_EQ(opened, 0);

  data->receive("hello");  // the first frame counts as open
  data->receive("legacy");
  data->receiveBinary({1, 2});
  data->setState(DataChannelState::open);
  EXPECT_EQ(opened, 1);

  std::vector<FilesFrame> frames;
  bool done = false;
  auto subscription =
      channel->frames().listen([&](const FilesFrame& frame) { frames.push_back(frame); }, {}, [&] { done = true; });
  EXPECT_EQ(frames, (std::vector<FilesFrame>{FilesTextFrame{"hello"}, FilesBinaryFrame{{1, 2}}}));

  int drained = 0;
  auto low = channel->bufferedAmountLow().listen([&](const std::monostate&) { ++drained; });
  data->drain();
  EXPECT_EQ(drained, 1);

  data->setState(DataChannelState::closed);
  EXPECT_TRUE(done);
  data->receive("late");
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_THROW(channel->sendText("x"), WebrtcError);
}

TEST(WebrtcFilesChannel, CloseDetachesAndClosesTheDataChannelOnce) {
  auto data = std::make_shared<FakeDataChannel>("files", DataChannelState::open);
  auto channel = WebrtcFilesChannel::create(data, {});
  int opened = 0;
  channel->setOnOpened([&] { ++opened; });
  channel->checkState();
  EXPECT_EQ(opened, 1);
  channel->sendText("t");
  const std::uint8_t bytes[] = {9};
  channel->sendBinary(bytes);
  channel->setBufferedAmountLowThreshold(262144);
  data->buffered = 77;
  EXPECT_EQ(channel->bufferedAmount(), 77u);
  EXPECT_EQ(data->lowThreshold, 262144u);
  data->failClose = true;
  channel->close();
  channel->close();
  EXPECT_EQ(data->closeCount, 1);
  EXPECT_FALSE(data->attached());
  EXPECT_EQ(data->sentTexts, std::vector<std::string>{"t"});
  EXPECT_THROW(channel->sendBinary(bytes), WebrtcError);
}

}  // namespace
}  // namespace quelma
