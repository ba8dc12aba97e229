// What one input message costs on the host. Goal: p99 at most 50 µs in-process (decode +
// translate + send to a null input system).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/core/injection_engine.h"
#include "plugin/core/input_injector.h"
#include "plugin/core/null_input_system.h"
#ifdef QUELMA_BENCH_XTEST
#include "plugin/x11/xtest_input_system.h"
#endif

namespace quelma::plugin {
namespace {

using Clock = std::chrono::steady_clock;

// A session's typical traffic: moves, a click, a typed key, a wheel notch.
const std::array<std::string, 8> kFrames = {
    R"({"t":"mm","x":0.4123,"y":0.2871})",       R"({"t":"mm","x":0.4131,"y":0.2866})",
    R"({"t":"md","b":0,"x":0.4131,"y":0.2866})", R"({"t":"mu","b":0,"x":0.4131,"y":0.2866})",
    R"({"t":"kd","hid":458756,"r":false})",      R"({"t":"ku","hid":458756})",
    R"({"t":"wh","dx":0.0,"dy":60.0})",          R"({"t":"mm","x":0.9,"y":0.1})"};

class ImmediateTimers final : public InjectionTimers {
public:
  TimePoint now() override { return Clock::now(); }
  std::uint64_t postDelayed(std::chrono::nanoseconds, std::function<void()>) override { return 1; }
  bool cancel(std::uint64_t) override { return true; }
};

void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds) {
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  auto at = [&](double q) {
    return microseconds[std::min(microseconds.size() - 1, static_cast<std::size_t>(q * microseconds.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = microseconds.back();
}

// decode + admission + translation + send, on the calling thread.
void BM_InjectMessageInProcess(benchmark::State& state) {
  InjectionEngine engine([](const std::string&) {}, std::make_unique<NullInputSystem>(),
                         std::make_unique<ImmediateTimers>());
  engine.setPeerConnected(true);
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    engine.handleFrame(kFrames[i++ % kFrames.size()]);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  reportPercentiles(state, samples);
}
BENCHMARK(BM_InjectMessageInProcess);

// An input system that tells the waiting caller when its batch has gone out.
class SignallingSystem final : public InputSystem {
public:
  struct Signal {
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t sends = 0;
    Clock::time_point lastSentAt;
  };
  SignallingSystem(std::unique_ptr<InputSystem> inner, std::shared_ptr<Signal> signal)
      : _inner(std::move(inner)), _signal(std::move(signal)) {}
  SendResult send(std::span<const InjectedEvent> events) override {
    const SendResult result = _inner->send(events);
    {
      std::lock_guard lock(_signal->mutex);
      ++_signal->sends;
      _signal->lastSentAt = Clock::now();
    }
    _signal->condition.notify_all();
    return result;
  }
  std::optional<CursorPoint> cursorPosition() override { return _inner->cursorPosition(); }
  DisplaySize primaryDisplaySize() override { return _inner->primaryDisplaySize(); }
  int monitorCount() override { return _inner->monitorCount(); }
  bool isModifierDown(ModifierKey key) override { return _inner->isModifierDown(key); }

private:
  std::unique_ptr<InputSystem> _inner;
  std::shared_ptr<Signal> _signal;
};

// The plug-in's path: inject() on the calling thread → queue → injection thread → the system's
// send has returned (for XTest: the batch is flushed to the X server).
void measureInjectToSend(benchmark::State& state, std::unique_ptr<InputSystem> system) {
  auto signal = std::make_shared<SignallingSystem::Signal>();
  InputInjector injector([](const std::string&) {}, std::make_unique<SignallingSystem>(std::move(system), signal));
  injector.setPeerConnected(true);
  std::vector<double> samples;
  std::size_t i = 0;
  for (auto _ : state) {
    // Moves only: each one sends, and nothing stays held between iterations.
    const double x = 0.1 + 0.8 * static_cast<double>(i % 100) / 100.0;
    const std::string frame = R"({"t":"mm","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(1 - x) + "}";
    std::uint64_t before = 0;
    {
      std::lock_guard lock(signal->mutex);
      before = signal->sends;
    }
    const auto started = Clock::now();
    injector.inject(frame);
    std::unique_lock lock(signal->mutex);
    signal->condition.wait(lock, [&] { return signal->sends > before; });
    samples.push_back(std::chrono::duration<double, std::micro>(signal->lastSentAt - started).count());
    ++i;
  }
  reportPercentiles(state, samples);
}

void BM_InjectInputToNullSystem(benchmark::State& state) {
  measureInjectToSend(state, std::make_unique<NullInputSystem>());
}
BENCHMARK(BM_InjectInputToNullSystem)->Iterations(20000);

#ifdef QUELMA_BENCH_XTEST
void BM_InjectInputToXTestFlush(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("needs an X display (DISPLAY)");
    for (auto _ : state) {
    }
    return;
  }
  measureInjectToSend(state, std::make_unique<XTestInputSystem>([](const std::string&) {}));
}
BENCHMARK(BM_InjectInputToXTestFlush)->Iterations(20000);
#endif

}  // namespace
}  // namespace quelma::plugin

BENCHMARK_MAIN();
