#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/change_notifier.h"
#include "app/base/event_stream.h"
#include "app/base/single_stream.h"

namespace quelma {
namespace {

TEST(EventStream, ListenersJoinAndLeaveSafelyDuringDelivery) {
  EventStream<int> stream;
  std::vector<std::string> seen;
  Subscription second;
  Subscription late;
  Subscription first = stream.listen([&](int v) {
    seen.push_back("first " + std::to_string(v));
    second.cancel();  // removed during delivery: sees nothing of this event
    if (!late.active()) late = stream.listen([&](int v) { seen.push_back("late " + std::to_string(v)); });
  });
  second = stream.listen([&](int v) { seen.push_back("second " + std::to_string(v)); });
  stream.publish(1);
  stream.publish(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "first 2", "late 2"}));
  first.cancel();
  late.cancel();
  EXPECT_EQ(stream.listenerCount(), 0u);
}

TEST(EventStream, SubscriptionMayOutliveTheStreamAndTheStreamMayDieInDelivery) {
  Subscription outlives;
  {
    auto stream = std::make_unique<EventStream<int>>();
    int calls = 0;
    outlives = stream->listen([&](int) {
      ++calls;
      stream.reset();
    });
    Subscription never = stream->listen([&](int) { ++calls; });
    never.detach();
    stream->publish(1);
    EXPECT_EQ(calls, 1);
  }
  outlives.cancel();  // the stream is gone: nothing to touch
}

class Counter : public ChangeNotifier {
public:
  void increment() {
    ++value;
    notifyListeners();
  }
  int value = 0;
};

TEST(ChangeNotifier, NotifiesEachListenerUntilCancelled) {
  Counter counter;
  std::vector<int> seen;
  Subscription subscription = counter.addListener([&] { seen.push_back(counter.value); });
  counter.increment();
  subscription.cancel();
  counter.increment();
  EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST(SingleStream, BuffersUntilListenedThenDeliversInOrder) {
  std::vector<std::string> log;
  StreamController<int> controller([&] { log.push_back("listen"); }, [&] { log.push_back("cleanup"); });
  controller.add(1);
  controller.add(2);
  auto stream = controller.stream();
  Subscription subscription = stream.listen([&](int v) {
    log.push_back(std::to_string(v));
    if (v == 1) controller.add(3);  // re-entrant add queues behind 2
  });
  EXPECT_EQ(log, (std::vector<std::string>{"listen", "1", "2", "3"}));
  EXPECT_THROW((void)stream.listen([](int) {}), std::logic_error);
}

TEST(SingleStream, CancelRunsTheCleanUpOnceAndStopsDelivery) {
  int cleanUps = 0;
  std::vector<int> seen;
  StreamController<int> controller({}, [&] { ++cleanUps; });
  Subscription subscription = controller.stream().listen([&](int v) { seen.push_back(v); });
  controller.add(1);
  subscription.cancel();
  controller.add(2);
  controller.close();
  subscription.cancel();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_EQ(cleanUps, 1);
  EXPECT_TRUE(controller.isCancelled());
}

TEST(SingleStream, CloseDeliversDoneAfterPendingEventsAndCleansUp) {
  std::vector<std::string> log;
  StreamController<int> controller({}, [&] { log.push_back("cleanup"); });
  controller.add(1);
  controller.addError(std::make_exception_ptr(std::runtime_error("e")));
  controller.close();
  controller.add(9);  // after the end: ignored
  Subscription subscription =
      controller.stream().listen([&](int v) { log.push_back(std::to_string(v)); },
                                 [&](std::exception_ptr) { log.push_back("error"); }, [&] { log.push_back("done"); });
  EXPECT_EQ(log, (std::vector<std::string>{"1", "error", "cleanup", "done"}));
}

}  // namespace
}  // namespace quelma
