#pragma once
// A client-releases backend for tests: answers what the test sets, fails with the failure it
// sets, or holds its answer until the test lets it go; records every build it was asked about.

#include <optional>
#include <utility>
#include <vector>

#include "app/backend/releases/client_release.h"
#include "app/base/completer.h"

namespace quelma::testing {

inline ClientRequirements answerOf(bool required, bool available, std::int64_t minBuild, std::int64_t latestBuild,
                                   std::optional<std::string> url = "https://quelma.example/get") {
  return ClientRequirements{required, available, minBuild, latestBuild, std::move(url), std::nullopt};
}

class FakeReleases : public ClientReleaseBackend {
public:
  std::optional<ClientRequirements> answer = answerOf(false, false, 0, 11);
  std::optional<BackendFailure> failure;
  std::optional<Completer<void>> hold;  // the next answer waits for the test
  std::vector<std::int64_t> asked;

  QCoro::Task<ClientRequirements> requirements(QuelmaPlatform, std::int64_t build) override {
    asked.push_back(build);
    if (hold) {
      auto held = *std::exchange(hold, std::nullopt);
      co_await held;
    }
    if (failure) throw BackendException(*failure, std::string("fake"));
    co_return *answer;
  }
};

}  // namespace quelma::testing
