// What painting one decoded remote frame costs: a new 1920x1080 frame arrives, the remote view
// repaints into a window backing image of the given size (as the window system's backing store
// would), scaled to fit. Figures per frame: p50 and p95 in milliseconds. Goal: p95 at most 4 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/base/testing/fake_clock.h"
#include "app/session/webrtc/frame_source.h"
#include "app/ui/remote_view/video_surface.h"

namespace quelma {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A few distinct frames in the decoder's format, so every paint reads fresh pixels.
std::vector<QImage> syntheticFrames() {
  std::vector<QImage> frames;
  for (int i = 0; i < 4; ++i) {
    QImage frame(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&frame);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor::fromHsv(i * 60, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv(i * 60 + 120, 200, 90));
    painter.fillRect(frame.rect(), gradient);
    painter.setPen(Qt::white);
    for (int y = 0; y < 1080; y += 24)
      painter.drawText(20 + i * 7, y, QStringLiteral("The quick brown fox 0123456789"));
    frames.push_back(frame);
  }
  return frames;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = ms.back();
}

// Arguments: window width, height, device pixel ratio × 100.
void BM_RemoteFramePaint(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const double ratio = state.range(2) / 100.0;

  FakeClock clock;
  VideoSurface surface(clock, [](const InputMessage&) {});
  auto source = FrameSourceRegistry::instance().create();
  surface.setVideo(RemoteVideo{source->id(), 1920, 1080, 0});
  surface.resize(width, height);

  QImage backing(QSize(width, height) * ratio, QImage::Format_ARGB32_Premultiplied);
  backing.setDevicePixelRatio(ratio);
  const auto frames = syntheticFrames();
  std::vector<double> ms;
  ms.reserve(4096);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    source->deliver(frames[next++ % frames.size()]);
    surface.render(&backing, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto elapsed = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1000.0);
  }
  reportPercentiles(state, ms);
  FrameSourceRegistry::instance().remove(source->id());
}

BENCHMARK(BM_RemoteFramePaint)
    ->ArgNames({"w", "h", "dpr100"})
    ->Args({1920, 1080, 100})  // window the size of the frame: a plain copy
    ->Args({1600, 900, 100})   // smaller window: filtered down-scale
    ->Args({1366, 768, 100})
    ->Args({1280, 800, 100})   // letterboxed (bars above and below)
    ->Args({1280, 720, 150})   // high-DPI laptop: 1920x1080 device pixels
    ->Args({2560, 1440, 100})  // larger than the frame: filtered up-scale
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace quelma

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
