#include "app/session/update/update_check.h"

#include <QString>
#include <QUrl>

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

void updateLog(const std::string& line) { appLog("[update] " + line); }

template <typename T>
WallTime::duration wall(T duration) {
  return std::chrono::duration_cast<WallTime::duration>(duration);
}

}  // namespace

std::string_view updateStatusKind(const UpdateStatus& status) {
  struct Kind {
    std::string_view operator()(const UpdateUnknown&) const { return "unknown"; }
    std::string_view operator()(const UpdateCurrent&) const { return "current"; }
    std::string_view operator()(const UpdateAvailable&) const { return "update available"; }
    std::string_view operator()(const UpdateRequired&) const { return "update required"; }
  };
  return std::visit(Kind{}, status);
}

std::optional<std::string> updateUriOf(std::string_view text) {
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

UpdateStatus decideUpdate(const ClientRequirements& requirements, std::int64_t build) {
  const auto address = requirements.updateUrl ? updateUriOf(*requirements.updateUrl) : std::nullopt;
  if (requirements.updateRequired) {
    if (build >= requirements.minBuild || !address) return UpdateUnknown{};
    return UpdateRequired{requirements, *address};
  }
  if (requirements.updateAvailable && build < requirements.latestBuild && address) {
    return UpdateAvailable{requirements, *address};
  }
  return UpdateCurrent{};
}

std::shared_ptr<UpdateCheck> UpdateCheck::create(std::shared_ptr<ClientReleaseBackend> repository,
                                                 QuelmaPlatform platform, BuildReader readBuild, Clock& clock) {
  return std::shared_ptr<UpdateCheck>(new UpdateCheck(std::move(repository), platform, std::move(readBuild), clock));
}

void UpdateCheck::start() {
  if (!_ticker.active()) {
    std::weak_ptr<UpdateCheck> weak = weak_from_this();
    _ticker = ScopedTimer::every(_clock, tick, [weak] {
      if (auto check = weak.lock()) spawn(check->checkIfDue());
    });
  }
  spawn(check());
}

QCoro::Task<void> UpdateCheck::check() {
  auto self = shared_from_this();
  Completer<void> mine;
  if (_inFlight) {
    _inFlight->waiters.push_back(mine);
  } else {
    auto flight = std::make_shared<Flight>();
    flight->waiters.push_back(mine);
    _inFlight = flight;
    spawn(run(flight));
  }
  co_await mine;
}

QCoro::Task<void> UpdateCheck::checkIfDue() {
  if (_nextDue && _clock.wallNow() < *_nextDue) return []() -> QCoro::Task<void> { co_return; }();
  return check();
}

void UpdateCheck::dismissAvailable() {
  const auto* available = std::get_if<UpdateAvailable>(&_status);
  if (!available) return;
  _dismissedBuild = available->requirements.latestBuild;
  notifyListeners();
}

std::optional<std::string> UpdateCheck::acceptBlocker() const {
  if (std::holds_alternative<UpdateRequired>(_status)) return std::string(blockerText);
  return std::nullopt;
}

const std::optional<AppBuild>& UpdateCheck::readBuildOnce() {
  if (!_buildRead) {
    _buildRead = true;
    try {
      if (_readBuild) _build = _readBuild();
    } catch (...) {
      updateLog("could not read the build (" + describe(std::current_exception()) + "); not checking");
      _build.reset();
    }
  }
  return _build;
}

QCoro::Task<void> UpdateCheck::run(std::shared_ptr<Flight> flight) {
  auto self = shared_from_this();
  if (const auto build = readBuildOnce()) {
    std::optional<ClientRequirements> answer;
    try {
      answer = co_await _repository->requirements(_platform, build->build);
    } catch (...) {
      _nextDue = _clock.wallNow() + wall(retryInterval);
      updateLog("no answer (" + describe(std::current_exception()) + "); carrying on");
    }
    if (answer) {
      _nextDue = _clock.wallNow() + wall(recheckInterval);
      apply(*answer);
    }
  } else {
    _nextDue = _clock.wallNow() + wall(recheckInterval);
  }

  // Settle, and tell the listeners after every check, changed or not. The flight is cleared first
  // so that a listener that checks again starts a new one.
  _settled = true;
  if (_inFlight == flight) _inFlight.reset();
  notifyListeners();
  for (auto& waiter : flight->waiters) waiter.complete();
}

void UpdateCheck::apply(const ClientRequirements& requirements) {
  const std::int64_t build = _build->build;
  UpdateStatus decided = decideUpdate(requirements, build);
  if (std::holds_alternative<UpdateUnknown>(decided)) {
    updateLog("an answer that does not hold together (required " +
              std::string(requirements.updateRequired ? "true" : "false") + ", min " +
              std::to_string(requirements.minBuild) + ", build " + std::to_string(build) + "); carrying on");
    return;
  }
  if (decided.index() != _status.index()) {
    updateLog(_build->label() + ": " + std::string(updateStatusKind(decided)));
  }
  _status = std::move(decided);
}

}  // namespace quelma
