#pragma once
// Asks the backend at start-up and then every few hours whether this build may still be used and
// whether a newer one exists, and turns the answer into one of four statuses. It never blocks:
// the first answer is awaited by the update gate for a short while at most, and any failure (no
// answer, a slow one, one of another shape) leaves the status as it was.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/backend/releases/client_release.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/base/completer.h"
#include "app/common/platform.h"
#include "app/config/app_version.h"

namespace quelma {

// No usable answer yet.
struct UpdateUnknown {
  bool operator==(const UpdateUnknown&) const = default;
};
// This build is fine.
struct UpdateCurrent {
  bool operator==(const UpdateCurrent&) const = default;
};
// A newer build exists; `address` is where to get it.
struct UpdateAvailable {
  ClientRequirements requirements;
  std::string address;
  bool operator==(const UpdateAvailable&) const = default;
};
// This build may no longer be used.
struct UpdateRequired {
  ClientRequirements requirements;
  std::string address;
  bool operator==(const UpdateRequired&) const = default;
};

using UpdateStatus = std::variant<UpdateUnknown, UpdateCurrent, UpdateAvailable, UpdateRequired>;

// "unknown", "current", "update available", "update required".
std::string_view updateStatusKind(const UpdateStatus& status);

// The address, trimmed, when it parses as a URI with the scheme "https" and a host; otherwise
// nothing. Nothing else is ever opened for an update.
std::optional<std::string> updateUriOf(std::string_view text);

// What an answer means for this build. A required update that this build already meets, or one
// without an address to go to, does not hold together: UpdateUnknown.
UpdateStatus decideUpdate(const ClientRequirements& requirements, std::int64_t build);

class UpdateCheck : public ChangeNotifier, public std::enable_shared_from_this<UpdateCheck> {
public:
  static constexpr Duration recheckInterval = std::chrono::seconds(14400);  // after an answer
  static constexpr Duration retryInterval = std::chrono::seconds(300);      // after a failure
  static constexpr Duration tick = std::chrono::seconds(1800);              // between due-checks
  static constexpr std::string_view blockerText = "Update Quelma before accepting connections.";

  // Reads this build; may throw. Run once, the first time a check needs it.
  using BuildReader = std::function<std::optional<AppBuild>()>;

  static std::shared_ptr<UpdateCheck> create(std::shared_ptr<ClientReleaseBackend> repository, QuelmaPlatform platform,
                                             BuildReader readBuild, Clock& clock);

  // Starts the periodic due-check (once), then checks.
  void start();
  // The check in flight, or a new one. Never fails.
  QCoro::Task<void> check();
  // Checks unless the next due time is still ahead.
  QCoro::Task<void> checkIfDue();
  // Hides the notice of the available update (the status stays available).
  void dismissAvailable();

  const UpdateStatus& status() const { return _status; }
  // True once the first check has finished, whatever its outcome.
  bool settled() const { return _settled; }
  const std::optional<AppBuild>& build() const { return _build; }
  std::optional<std::int64_t> dismissedBuild() const { return _dismissedBuild; }
  std::optional<WallTime> nextDue() const { return _nextDue; }
  // The accept blocker's text while an update is required.
  std::optional<std::string> acceptBlocker() const;

private:
  UpdateCheck(std::shared_ptr<ClientReleaseBackend> repository, QuelmaPlatform platform, BuildReader readBuild,
              Clock& clock)
      : _repository(std::move(repository)), _platform(platform), _readBuild(std::move(readBuild)), _clock(clock) {}

  struct Flight {
    std::vector<Completer<void>> waiters;
  };
  QCoro::Task<void> run(std::shared_ptr<Flight> flight);
  const std::optional<AppBuild>& readBuildOnce();
  void apply(const ClientRequirements& requirements);

  std::shared_ptr<ClientReleaseBackend> _repository;
  QuelmaPlatform _platform;
  BuildReader _readBuild;
  Clock& _clock;
  UpdateStatus _status = UpdateUnknown{};
  bool _buildRead = false;
  std::optional<AppBuild> _build;
  bool _settled = false;
  std::optional<WallTime> _nextDue;
  std::shared_ptr<Flight> _inFlight;
  std::optional<std::int64_t> _dismissedBuild;
  ScopedTimer _ticker;
};

}  // namespace quelma
