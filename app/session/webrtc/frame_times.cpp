#include "app/session/webrtc/frame_times.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quelma {

bool frameTimesOn() {
  static const bool on = std::getenv("QUELMA_FRAME_TIMES") != nullptr;
  return on;
}

long long frameTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void noteFrameTime(const char* stage, std::uint64_t key, long long ns) {
  if (!frameTimesOn()) return;
  std::fprintf(stderr, "frame-time %s %llu %lld\n", stage, static_cast<unsigned long long>(key), ns);
}

void noteFrameKeys(std::uint64_t pts, std::uint64_t rtpTimestamp) {
  if (!frameTimesOn()) return;
  std::fprintf(stderr, "frame-time rtp %llu %llu\n", static_cast<unsigned long long>(pts),
               static_cast<unsigned long long>(rtpTimestamp));
}

}  // namespace quelma
