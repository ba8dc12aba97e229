#include "app/session/webrtc/media/fec_policy.h"

#include <algorithm>
#include <cmath>

namespace quelma::media {

void LossAverage::add(double fraction) {
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  _value = _value ? *_value + weight * (clamped - *_value) : clamped;
}

int fecPercentage(std::optional<double> loss, int current) {
  if (!loss) return 0;
  const double threshold = current > 0 ? kFecOffLoss : kFecOnLoss;
  if (*loss < threshold) return 0;
  // By whole percents of loss, so that the share changes only when the loss has moved.
  const int wanted = kFecPerLoss * static_cast<int>(std::ceil(std::min(*loss, 1.0) * 100.0 - 1e-9));
  return std::clamp(wanted, kFecMinPercent, kFecMaxPercent);
}

int fecReserve(int available, int percentage) {
  if (available <= 0 || percentage <= 0) return 0;
  return static_cast<int>(static_cast<long long>(available) * percentage / (100 + percentage));
}

FecShare fitFec(int available, int floor, int wanted) {
  if (wanted <= 0 || available <= floor || floor < 0) return {};
  int percentage = wanted;
  if (available - fecReserve(available, percentage) < floor) {
    // The most that leaves the video its floor: available × 100 / (100 + p) ≥ floor.
    const long long fits = floor > 0 ? (static_cast<long long>(available) - floor) * 100 / floor : wanted;
    percentage = static_cast<int>(std::min<long long>(fits, wanted));
  }
  if (percentage < kFecMinFitted) return {};
  return {percentage, fecReserve(available, percentage)};
}

}  // namespace quelma::media
