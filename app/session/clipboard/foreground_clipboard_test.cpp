#include "app/session/clipboard/foreground_clipboard.h"

#include <gtest/gtest.h>

#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/clipboard/testing/fake_local_clipboard.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

struct ForegroundClipboardTest : ::testing::Test {
  FakeClock clock;
  std::shared_ptr<testing::FakeLocalClipboard> system = std::make_shared<testing::FakeLocalClipboard>();
  bool inFront = false;
  std::shared_ptr<ForegroundClipboard> clipboard =
      ForegroundClipboard::create(system, clock, [this] { return inFront; });

  void hostSends(const std::string& text) { spawn(clipboard->write(text)); }
};

TEST_F(ForegroundClipboardTest, NothingIsWrittenInTheBackgroundAndTheNewestTextLandsOnFocus) {
  for (int i = 0; i < 500; ++i) hostSends("copy " + std::to_string(i));
  clock.advance(10s);
  EXPECT_TRUE(system->written.empty());
  EXPECT_TRUE(clipboard->holding());
  inFront = true;
  clipboard->inFrontChanged();
  clock.runDue();
  EXPECT_EQ(system->written, std::vector<std::string>{"copy 499"});
  EXPECT_FALSE(clipboard->holding());
}

TEST_F(ForegroundClipboardTest, AFloodWhileInFrontIsCoalescedToOneWritePerGap) {
  inFront = true;
  hostSends("first");
  EXPECT_EQ(system->written, std::vector<std::string>{"first"});
  // A hostile host sends a clip every millisecond for a second.
  for (int i = 0; i < 1000; ++i) {
    hostSends("flood " + std::to_string(i));
    clock.advance(1ms);
  }
  clock.advance(1s);
  EXPECT_LE(system->written.size(), 1u + 1000ms / ForegroundClipboard::writeGap + 1);
  EXPECT_EQ(system->written.back(), "flood 999");
}

}  // namespace
}  // namespace quelma
