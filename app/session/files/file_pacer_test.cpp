#include "app/session/files/file_pacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quelma {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t chunkBytes = 32768 + 40;

// What the video's controller reports at a moment of the run.
using Link = std::function<std::optional<LinkShare>(Duration)>;

struct Moved {
  double bps = 0;  // what the sender moved over the last second of the run
  std::optional<double> rate;
};

// A sender that always has data: before each chunk it shows the pacer the link and waits as told,
// as the engine does. The channel itself takes everything at `channelBps` (the buffer rule).
Moved send(FilePacer& pacer, const Link& link, Duration length, double channelBps = 400e6) {
  MonotonicTime now{};
  const MonotonicTime end = now + length;
  std::uint64_t lastSecond = 0;
  while (now < end) {
    pacer.update(now, link(now.time_since_epoch()));
    const Duration wait = pacer.wait(now);
    if (wait > Duration::zero()) {
      now += wait;
      continue;
    }
    pacer.sent(now, chunkBytes);
    if (end - now <= 1s) lastSecond += chunkBytes;
    now += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(chunkBytes * 8 / channelBps));
  }
  return {static_cast<double>(lastSecond) * 8, pacer.rateBps()};
}

LinkShare share(double estimateMbps, double videoMbps, std::optional<double> queueMs) {
  return LinkShare{static_cast<int>(estimateMbps * 1e6), static_cast<int>(videoMbps * 1e6), queueMs};
}

TEST(FilePacer, FollowsTheQueueTheVideoSees) {
  struct Case {
    std::string name;
    Link link;
    Duration length;
    double channelBps;
    std::optional<double> minBps, maxBps;  // what moved in the run's last second
    bool paced;
  };
  const std::vector<Case> cases = {
      // An older peer or the side that sends no video: as fast as the channel takes it.
      {"no estimate", [](Duration) { return std::nullopt; }, 3s, 400e6, 380e6, std::nullopt, false},
      // A clear link owes the video nothing, on loopback or a wide link alike.
      {"clear link", [](Duration) { return share(3, 2.5, 1.0); }, 3s, 400e6, 380e6, std::nullopt, false},
      {"no round trip yet", [](Duration) { return share(3, 2.5, std::nullopt); }, 3s, 400e6, 380e6, std::nullopt,
       false},
      // A queue that stays: the rate halves each half second down to the floor.
      {"queue stays", [](Duration) { return share(2, 1.9, 80.0); }, 5s, 50e6, std::nullopt, 0.4e6, true},
      // What the estimate leaves beside the video is never taken away: 10 × 0.85 − 2 = 6.5 Mbit/s.
      {"estimate leaves room", [](Duration) { return share(10, 2, 80.0); }, 5s, 50e6, 6.0e6, 7.0e6, true},
      // The queue drains after a second: the rate grows back from the floor, doubling a second
      // (0.26 → 8 Mbit/s in five).
      {"queue drains", [](Duration at) { return at < 1s ? share(2, 1.9, 60.0) : share(2, 1.9, 2.0); }, 6s, 50e6, 4e6,
       10e6, true},
      // One report of a queue halves what was sent (50 Mbit/s); one between the thresholds then
      // holds the rate: no growth, no cut.
      {"queue in between",
       [](Duration at) {
         return at < 1s ? share(2, 1.9, 1.0) : at < 1100ms ? share(2, 1.9, 60.0) : share(2, 1.9, 20.0);
       },
       4s, 50e6, 20e6, 30e6, true},
      // The controller goes away (the link restarted): unpaced again.
      {"estimate goes", [](Duration at) { return at < 1s ? std::optional(share(2, 1.9, 60.0)) : std::nullopt; }, 3s,
       100e6, 95e6, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePacer pacer;
    const Moved run = send(pacer, c.link, c.length, c.channelBps);
    EXPECT_EQ(run.rate.has_value(), c.paced);
    if (c.minBps) {
      EXPECT_GE(run.bps, *c.minBps);
    }
    if (c.maxBps) {
      EXPECT_LE(run.bps, *c.maxBps);
    }
  }
}

TEST(FilePacer, NeverBelowTheFloorAndTheFirstCutHalvesWhatWasSent) {
  FilePacer pacer;
  MonotonicTime now{};
  // 20 Mbit/s unpaced for half a second.
  for (int i = 0; i < 40; ++i) {
    pacer.update(now, share(2, 1.9, 1.0));
    pacer.sent(now, 31250);
    now += 12500us;
  }
  EXPECT_FALSE(pacer.rateBps());
  pacer.update(now, share(2, 1.9, 50.0));
  ASSERT_TRUE(pacer.rateBps());
  EXPECT_NEAR(*pacer.rateBps(), 10e6, 1e6);
  // A second report of the same queue within the spacing is the same signal, not a new one.
  pacer.update(now + 100ms, share(2, 1.9, 50.0));
  EXPECT_NEAR(*pacer.rateBps(), 10e6, 1e6);
  for (int i = 1; i <= 20; ++i) pacer.update(now + i * FilePacer::cutSpacing, share(2, 1.9, 90.0));
  EXPECT_DOUBLE_EQ(*pacer.rateBps(), FilePacer::floorBps);
  // The floor both lets files move and holds them to it.
  Duration waited{};
  MonotonicTime at = now + 11s;
  for (int i = 0; i < 8; ++i) {
    for (Duration w; (w = pacer.wait(at)) > Duration::zero(); at += w) waited += w;
    pacer.sent(at, chunkBytes);
  }
  // About a second a chunk (a second's worth was already in the bucket).
  EXPECT_GT(waited, 5s);
  EXPECT_LT(waited, 8s);
}

}  // namespace
}  // namespace quelma
