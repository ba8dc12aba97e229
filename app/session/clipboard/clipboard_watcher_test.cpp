#include "app/session/clipboard/clipboard_watcher.h"

#include <gtest/gtest.h>

#include "app/base/testing/fake_clock.h"
#include "app/protocol/clip_message.h"
#include "app/session/clipboard/testing/fake_local_clipboard.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class ClipboardWatcherTest : public ::testing::Test {
protected:
  FakeClock clock;
  testing::FakeLocalClipboard clipboard;
  std::vector<std::string> sent;
  bool allowed = true;
  std::shared_ptr<ClipboardWatcher> watcher = ClipboardWatcher::create(
      clipboard, clock, [this](const std::string& text) { sent.push_back(text); }, [this] { return allowed; });
};

TEST_F(ClipboardWatcherTest, SendsEachLaterCopyButNotWhatWasThereAtStart) {
  clipboard.text = "already there";
  watcher->start();
  clock.advance(500ms);
  EXPECT_TRUE(sent.empty());
  clipboard.copy("hello");
  clock.advance(500ms);
  clipboard.copy("hello");  // the same text copied again moves the counter: sent again
  clock.advance(500ms);
  clipboard.copy(std::nullopt);  // an image: counter moves, no text
  clock.advance(500ms);
  clipboard.copy("");
  clock.advance(500ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"hello", "hello"}));
}

TEST_F(ClipboardWatcherTest, SizeLimitCoversTheWholeMessage) {
  const std::size_t envelope = encodeClip("").size();
  const std::string exact(clipMessageLimitBytes - envelope, 'x');
  watcher->start();
  clipboard.copy(exact + "y");
  clock.advance(500ms);
  clipboard.copy(exact);
  clock.advance(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), exact.size());
}

TEST_F(ClipboardWatcherTest, StopsWhenNoLongerAllowedAndRefreshRestartsWithANewBaseline) {
  watcher->start();
  EXPECT_TRUE(watcher->running());
  allowed = false;
  clipboard.copy("secret");
  clock.advance(500ms);
  EXPECT_FALSE(watcher->running());
  watcher->refresh();
  EXPECT_FALSE(watcher->running());
  allowed = true;
  watcher->refresh();
  EXPECT_TRUE(watcher->running());
  clock.advance(500ms);
  EXPECT_TRUE(sent.empty());  // the copy made while not allowed is the new baseline
  clipboard.copy("later");
  clock.advance(500ms);
  EXPECT_EQ(sent, std::vector<std::string>{"later"});
}

TEST_F(ClipboardWatcherTest, FailuresAtStartKeepItStoppedAndDuringPollsRetry) {
  clipboard.failing = true;
  watcher->start();
  EXPECT_FALSE(watcher->running());
  clipboard.failing = false;
  watcher->start();
  clipboard.failing = true;
  clipboard.copy("a");
  clock.advance(500ms);
  clipboard.failing = false;
  clock.advance(500ms);
  EXPECT_EQ(sent, std::vector<std::string>{"a"});
  watcher->stop();
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quelma
