// What the viewer's conversion of one decoded 1080p picture costs (gst/frame_converter): a small
// band changed on a still screen, and the whole picture changed, each at the decoded size and
// scaled down, while the view holds the last two images as it does when painting.
// Run: build-bench/bench/webrtc/frame_convert_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/session/webrtc/gst/frame_converter.h"

namespace quelma {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Planes {
  std::vector<std::uint8_t> y, u, v;
  explicit Planes(std::uint32_t seed)
      : y(static_cast<std::size_t>(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4) {
    std::mt19937 random(seed);
    for (auto* plane : {&y, &u, &v})
      for (auto& sample : *plane) sample = static_cast<std::uint8_t>(random());
  }
  DecodedPlanes decoded() const {
    return {y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight};
  }
};

// state.range(0): 1 for a whole new picture each frame, 0 for a 48-row band; range(1): the width
// painted at (the height follows).
void BM_Convert(benchmark::State& state) {
  const bool whole = state.range(0) == 1;
  const int width = static_cast<int>(state.range(1));
  const QSize size = width == kWidth ? QSize() : QSize(width, width * kHeight / kWidth);
  std::vector<Planes> pictures;
  for (std::uint32_t seed = 1; seed <= (whole ? 4u : 1u); ++seed) pictures.emplace_back(seed);
  FrameConverter converter;
  std::vector<QImage> held;
  int frame = 0;
  for (auto _ : state) {
    Planes& picture = pictures[static_cast<std::size_t>(frame) % pictures.size()];
    if (!whole) {
      for (int row = 120; row < 168; ++row)
        for (int x = 0; x < 768; ++x)
          picture.y[static_cast<std::size_t>(row) * kWidth + x] = static_cast<std::uint8_t>(frame * 37 + x);
    }
    QImage image = converter.convert(picture.decoded(), YuvMatrix::bt709, size);
    benchmark::DoNotOptimize(image.constBits());
    held.push_back(std::move(image));
    if (held.size() > 2) held.erase(held.begin());
    ++frame;
  }
}
BENCHMARK(BM_Convert)
    ->ArgNames({"whole", "width"})
    ->Args({0, kWidth})
    ->Args({1, kWidth})
    ->Args({0, 1280})
    ->Args({1, 1280})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelma

BENCHMARK_MAIN();
