#pragma once
// How much forward error correction the video carries, from the loss the receiver reports. FEC
// packets go out right behind the frame they protect: a lost packet is either rebuilt from them or
// shows as a gap at once (the FEC packets share the video's sequence numbers), so it is asked for
// again without waiting for the next frame. They cost bandwidth on a clean link and are off there.
// Plain logic: the send chain feeds it each report's loss and sets the FEC encoder's share.

#include <optional>

namespace quelma::media {

// The loss the share follows: each report's fraction smoothed over the last few seconds, so that
// one report with a lost packet or two neither switches FEC on nor off.
class LossAverage {
public:
  void add(double fraction);
  std::optional<double> value() const { return _value; }

  // Weight of each new report (reports come about four times a second: ~2.5 s of memory).
  static constexpr double weight = 0.1;

private:
  std::optional<double> _value;
};

// FEC is switched on above this loss and off again below the lower one.
constexpr double kFecOnLoss = 0.01;
constexpr double kFecOffLoss = 0.005;
// FEC packets per 100 video packets when it is on: kFecPerLoss per whole percent of loss (so that
// one FEC packet covers a group of packets in which a second loss is unlikely), at least
// kFecMinPercent, at most kFecMaxPercent.
constexpr int kFecMinPercent = 10;
constexpr int kFecPerLoss = 5;
constexpr int kFecMaxPercent = 50;

// The share (percent of video packets, what the FEC encoder takes) for a smoothed loss fraction
// and the share now in use (for the switch's hysteresis). No loss measured yet: off.
int fecPercentage(std::optional<double> loss, int current);

// What the FEC packets take of `available` (bits per second for the video and its FEC together)
// at `percentage`: the video keeps available × 100 / (100 + percentage).
int fecReserve(int available, int percentage);

// The share that fits the link: what the loss asks for (`wanted`), lowered where its reserve
// would push the video under `floor` (the picture's rate floor comes first: under it the frame
// rate falls), off when less than kFecMinFitted of it fits.
struct FecShare {
  int percentage = 0;
  int reserve = 0;  // bits per second off the video's share
  bool operator==(const FecShare&) const = default;
};
constexpr int kFecMinFitted = 5;
FecShare fitFec(int available, int floor, int wanted);

}  // namespace quelma::media
