#include "app/input/pointer_input_mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QWheelEvent>

#include <limits>
#include <vector>

#include "app/base/log.h"
#include "app/base/testing/fake_clock.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = PointerEvent::Kind;

const QRectF kRect(0, 0, 1000, 500);

class PointerInputMapperTest : public ::testing::Test {
protected:
  PointerInputMapperTest() {
    previousSink = setAppLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  ~PointerInputMapperTest() override { setAppLogSink(previousSink); }

  PointerEvent at(Kind kind, double x, double y, int buttons = 0) {
    return PointerEvent{kind, QPointF(x, y), buttons, {}};
  }
  std::vector<InputMessage> take() { return std::exchange(sent, {}); }

  LogSink previousSink;
  std::vector<std::string> logs;
  FakeClock clock;
  std::vector<InputMessage> sent;
  PointerInputMapper mapper{clock, [this](const InputMessage& m) { sent.push_back(m); }};
};

TEST_F(PointerInputMapperTest, RateLimitsMovesAndTheNewestWins) {
  mapper.handle(at(Kind::move, 100, 100), kRect);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.1, 0.2}));
  clock.advance(5ms);
  mapper.handle(at(Kind::hover, 200, 100), kRect);
  EXPECT_THAT(take(), IsEmpty());
  clock.advance(11ms);
  mapper.handle(at(Kind::move, 300, 100), kRect);  // replaces the held-back one
  EXPECT_THAT(take(), IsEmpty());
  clock.advance(666us);
  EXPECT_THAT(take(), IsEmpty()) << "16.666 ms after the last send";
  clock.advance(1us);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.3, 0.2}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Long after, a move goes out at once.
  clock.advance(1s);
  mapper.handle(at(Kind::move, 400, 100), kRect);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.4, 0.2}));
}

TEST_F(PointerInputMapperTest, DuplicateMoveIsDroppedAndDiscardsThePendingOne) {
  mapper.handle(at(Kind::move, 100, 100), kRect);
  take();
  clock.advance(5ms);
  mapper.handle(at(Kind::move, 200, 100), kRect);
  mapper.handle(at(Kind::move, 100, 100), kRect);
  clock.advance(1s);
  EXPECT_THAT(take(), IsEmpty());
  // The same position against another rectangle is not a duplicate.
  mapper.handle(at(Kind::move, 100, 100), QRectF(0, 0, 1000, 501));
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(PointerInputMapperTest, ButtonChangesFlushThePendingMoveAndReleaseBeforePress) {
  mapper.handle(at(Kind::move, 100, 100), kRect);
  clock.advance(5ms);
  mapper.handle(at(Kind::move, 500, 250), kRect);
  take();
  mapper.handle(at(Kind::down, 500, 250, 0x1), kRect);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.5, 0.5}, MouseDownInput{0, 0.5, 0.5}));
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A second button pressed during a drag shows only in a move's mask.
  clock.advance(1s);
  mapper.handle(at(Kind::move, 600, 250, 0x1 | 0x4), kRect);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.6, 0.5}, MouseDownInput{2, 0.6, 0.5}));

  // Releasing left and middle while pressing right in one event: releases first, table order.
  mapper.handle(at(Kind::up, 600, 250, 0x2 | 0x8), kRect);
  EXPECT_THAT(take(), ElementsAre(MouseUpInput{0, 0.6, 0.5}, MouseUpInput{2, 0.6, 0.5}, MouseDownInput{1, 0.6, 0.5}));
  // Other button bits change nothing.
  mapper.handle(at(Kind::up, 600, 250, 0x2), kRect);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(mapper.heldButtons(), 0x2);
}

TEST_F(PointerInputMapperTest, NormalisesOntoTheImageAndClampsTheLetterbox) {
  const QRectF letterboxed(100, 50, 800, 400);
  const struct {
    double x, y;
    double nx, ny;
  } cases[] = {
      {50, 10, 0.0, 0.0},    // over the bars, top left
      {950, 480, 1.0, 1.0},  // over the bars, bottom right
      {500, 250, 0.5, 0.5},
      {100 + 800.0 / 3, 50 + 400.0 / 3, 0.3333, 0.3333},
      {100 + 800 * 0.00005, 50, 0.0001, 0.0},  // a half rounds away from zero
  };
  for (const auto& c : cases) {
    clock.advance(1s);
    mapper.handle(at(Kind::move, c.x, c.y), letterboxed);
    EXPECT_THAT(take(), ElementsAre(MouseMoveInput{c.nx, c.ny})) << c.x << "," << c.y;
  }
}

TEST_F(PointerInputMapperTest, DropsEventsWithoutAUsableRectangleOrPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const QRectF rects[] = {QRectF(), QRectF(0, 0, 0, 100), QRectF(0, 0, 100, -1), QRectF(0, 0, nan, 100),
                          QRectF(0, inf, 100, 100)};
  for (const auto& rect : rects) {
    mapper.handle(at(Kind::down, 10, 10, 0x1), rect);
    mapper.handle(at(Kind::move, 10, 10), rect);
    mapper.handle(PointerEvent{Kind::scroll, {}, 0, QPointF(0, 60)}, rect);
  }
  mapper.handle(at(Kind::move, nan, 10), kRect);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(mapper.heldButtons(), 0);
  EXPECT_THAT(logs, ElementsAre("dropped an event (no video rect); further drops are silent"));
}

TEST_F(PointerInputMapperTest, ScrollsRoundToHundredthsAndFlushThePendingMove) {
  const struct {
    QPointF delta;
    std::vector<InputMessage> sent;
  } cases[] = {
      {{0, 0.004}, {}},
      {{0, 53.333}, {ScrollInput{0, 53.33}}},
      {{-0.005, 0}, {ScrollInput{-0.01, 0}}},
      {{12.5, -3.5}, {ScrollInput{12.5, -3.5}}},
  };
  for (const auto& c : cases) {
    mapper.handle(PointerEvent{Kind::scroll, {}, 0, c.delta}, kRect);
    EXPECT_EQ(take(), c.sent) << c.delta.x() << "," << c.delta.y();
  }
  // A touchpad's pan scrolls the other way: two fingers up scroll down.
  mapper.handle(PointerEvent{Kind::panZoomUpdate, {}, 0, QPointF(3, -20)}, kRect);
  EXPECT_THAT(take(), ElementsAre(ScrollInput{-3, 20}));

  mapper.handle(at(Kind::move, 100, 100), kRect);
  clock.advance(1ms);
  mapper.handle(at(Kind::move, 200, 100), kRect);
  take();
  mapper.handle(PointerEvent{Kind::scroll, {}, 0, QPointF(0, 60)}, kRect);
  EXPECT_THAT(take(), ElementsAre(MouseMoveInput{0.2, 0.2}, ScrollInput{0, 60}));
}

TEST_F(PointerInputMapperTest, ForgetHeldSendsNothingAndCancelsThePendingMove) {
  mapper.handle(at(Kind::down, 100, 100, 0x1), kRect);
  mapper.handle(at(Kind::move, 100, 100, 0x1), kRect);
  clock.advance(1ms);
  mapper.handle(at(Kind::move, 200, 100, 0x1), kRect);
  take();
  mapper.forgetHeld();
  clock.advance(1s);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // The host has let go already: the release that follows has nothing to send.
  mapper.handle(at(Kind::up, 200, 100, 0), kRect);
  EXPECT_THAT(take(), IsEmpty());
}

TEST_F(PointerInputMapperTest, LogsTheFirstMessageAndTheFirstDropOnce) {
  mapper.handle(at(Kind::down, 500, 250, 0x1), kRect);
  mapper.handle(at(Kind::up, 500, 250, 0), kRect);
  mapper.handle(PointerEvent{Kind::scroll, {}, 0, {}}, kRect);
  mapper.handle(PointerEvent{Kind::scroll, {}, 0, {}}, QRectF());
  EXPECT_THAT(logs, ElementsAre(R"(sending, first message {"t":"md","b":0,"x":0.5,"y":0.5})",
                                "dropped an event (empty scroll); further drops are silent"));
}

TEST_F(PointerInputMapperTest, ReadsQtEvents) {
  const QRectF rect(0, 0, 100, 100);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  mapper.handle(press, rect);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  mapper.handle(release, rect);
  // Qt's second press of a double click arrives as a double-click event.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
  mapper.handle(doubleClick, rect);
  QMouseEvent drag(QEvent::MouseMove, QPointF(70, 20), QPointF(70, 20), Qt::NoButton, Qt::LeftButton | Qt::RightButton,
                   Qt::NoModifier);
  mapper.handle(drag, rect);
  EXPECT_THAT(take(), ElementsAre(MouseDownInput{0, 0.5, 0.5}, MouseUpInput{0, 0.5, 0.5}, MouseDownInput{0, 0.5, 0.5},
                                  MouseMoveInput{0.7, 0.2}, MouseDownInput{1, 0.7, 0.2}));

  // One notch toward the user scrolls down by 60 logical pixels; a touchpad reports pixels.
  QWheelEvent notch(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  mapper.handle(notch, rect);
  QWheelEvent pan(QPointF(1, 1), QPointF(1, 1), QPoint(4, 10), QPoint(8, 20), Qt::NoButton, Qt::NoModifier,
                  Qt::ScrollUpdate, false);
  mapper.handle(pan, rect);
  EXPECT_THAT(take(), ElementsAre(ScrollInput{0, 60}, ScrollInput{-4, -10}));

  QEvent other(QEvent::Enter);
  EXPECT_EQ(PointerEvent::fromQt(other).kind, Kind::other);
}

}  // namespace
}  // namespace quelma
