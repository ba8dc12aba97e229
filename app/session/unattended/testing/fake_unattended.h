#pragma once
// Doubles for the unattended model's collaborators: a backend that answers at once or holds each
// answer until the test releases it, and a native side that keeps its settings in fields.
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/completer.h"
#include "app/session/unattended/unattended_model.h"

namespace quelma::testing {

// Answers at once, or holds each answer until the test releases it.
class FakeUnattendedBackend : public UnattendedBackend {
public:
  bool backendEnabled = false;
  // What the status answers while enabled.
  UnattendedStatus refusals;
  bool hold = false;
  std::optional<UnattendedFailureKind> failure;
  std::vector<std::string> calls;
  std::deque<Completer<void>> held;

  QCoro::Task<UnattendedStatus> status() override {
    calls.push_back("status");
    co_await gate();
    if (!backendEnabled) co_return UnattendedStatus{};
    UnattendedStatus status = refusals;
    status.enabled = true;
    co_return status;
  }
  QCoro::Task<UnattendedStatus> enable(std::string password, SessionMode mode) override {
    calls.push_back("enable " + password + " " + std::string(sessionModeName(mode)));
    co_await gate();
    backendEnabled = true;
    refusals = {};
    co_return UnattendedStatus{true};
  }
  QCoro::Task<UnattendedStatus> disable() override {
    calls.push_back("disable");
    co_await gate();
    backendEnabled = false;
    co_return UnattendedStatus{false};
  }
  QCoro::Task<ConnectionRequest> requestConnection(std::string, std::string) override {
    throw UnattendedFailure(UnattendedFailureKind::unknown, "not used here");
  }

  // Answers the held call at `index` (0: the oldest).
  void releaseOne(std::size_t index = 0) {
    auto next = held.at(index);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
    next.complete();
  }

private:
  QCoro::Task<void> gate() {
    if (hold) {
      Completer<void> answer;
      held.push_back(answer);
      co_await answer;
    }
    if (failure) throw UnattendedFailure(*failure, "fake");
  }
};

class FakeNative : public UnattendedNative {
public:
  bool keepRunning = false;
  bool loginEntry = false;
  bool failWrites = false;
  int loginWrites = 0;

  QCoro::Task<void> setKeepRunning(bool value) override {
    if (failWrites) throw std::runtime_error("no native side");
    keepRunning = value;
    co_return;
  }
  QCoro::Task<bool> launchAtLogin() override { co_return loginEntry; }
  QCoro::Task<void> setLaunchAtLogin(bool value) override {
    ++loginWrites;
    if (failWrites) throw std::runtime_error("no native side");
    loginEntry = value;
    co_return;
  }
};

}  // namespace quelma::testing
