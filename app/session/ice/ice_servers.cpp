#include "app/session/ice/ice_servers.h"

#include <QDateTime>

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

void iceLog(const std::string& line) { appLog("[ice] " + line); }

std::string isoUtc(WallTime time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toStdString();
}

bool anyRelay(const std::vector<IceServer>& servers) {
  for (const auto& server : servers) {
    if (canRelay(server)) return true;
  }
  return false;
}

std::string describeList(const std::vector<IceServer>& servers, bool relayOnly) {
  return IceConfig(servers, relayOnly).describe();
}

}  // namespace

std::shared_ptr<IceServers> IceServers::create(std::shared_ptr<TurnRepository> repository, Clock& clock,
                                               Options options) {
  return std::shared_ptr<IceServers>(new IceServers(std::move(repository), clock, std::move(options)));
}

std::vector<IceServer> IceServers::fallbackServers() const {
  std::vector<IceServer> servers;
  for (const auto& url : _options.fallbackStunUrls) servers.push_back(IceServer{{url}, std::nullopt, std::nullopt});
  return servers;
}

QCoro::Task<IceConfig> IceServers::resolve() {
  auto self = shared_from_this();
  std::vector<IceServer> servers;
  if (_held && _expiry && *_expiry - _clock.wallNow() > freshnessMargin) {
    servers = *_held;
  } else {
    servers = co_await fetchShared();
  }
  co_return IceConfig(std::move(servers), relayOnlyNow());
}

QCoro::Task<std::vector<IceServer>> IceServers::fetchShared() {
  auto self = shared_from_this();
  Completer<std::vector<IceServer>> mine;
  if (_inFlight) {
    _inFlight->waiters.push_back(mine);
  } else {
    auto fetch = std::make_shared<Fetch>();
    fetch->waiters.push_back(mine);
    _inFlight = fetch;
    spawn(runFetch(fetch));
  }
  co_return co_await mine;
}

QCoro::Task<void> IceServers::runFetch(std::shared_ptr<Fetch> fetch) {
  auto self = shared_from_this();
  const bool relayOnly = relayOnlyNow();
  std::optional<std::string> reason;
  std::optional<TurnCredentials> credentials;
  try {
    credentials = co_await withTimeout(_clock, fetchTimeout, _repository->fetchIceServers());
    if (!credentials) reason = "timeout";
  } catch (const TurnUnavailableException& error) {
    reason = error.code();
  } catch (...) {
    // Whatever the fetch threw, the waiters still get an answer and the slot is freed.
    reason = describe(std::current_exception());
  }

  std::vector<IceServer> result;
  if (credentials) {
    _held = credentials->servers;
    _expiry = _clock.wallNow() + credentials->ttl;
    iceLog("TURN credentials minted: " + describeList(*_held, relayOnly) +
           ", ttl=" + std::to_string(credentials->ttl.count()) + "s expires=" + isoUtc(*_expiry));
    if (_options.reportRelay) _options.reportRelay(anyRelay(*_held));
    result = *_held;
  } else if (_held && _expiry && *_expiry > _clock.wallNow()) {
    iceLog("TURN credential refresh failed (" + *reason +
           ") — reusing the held one: " + describeList(*_held, relayOnly) + ", expires=" + isoUtc(*_expiry));
    if (_options.reportRelay) _options.reportRelay(anyRelay(*_held));
    result = *_held;
  } else {
    if (relayOnly) {
      iceLog("NO TURN CREDENTIALS (" + *reason + ") — relay-only was asked for, so this session cannot connect");
    } else {
      iceLog("NO TURN CREDENTIALS (" + *reason +
             ") — falling back to STUN only; a cross-network session behind a symmetric NAT will not connect");
    }
    if (_options.reportRelay) _options.reportRelay(false);
    result = fallbackServers();
  }
  // Only the fetch that is still in the slot clears it.
  if (_inFlight == fetch) _inFlight.reset();
  for (auto& waiter : fetch->waiters) waiter.complete(result);
}

void IceServers::warmWhen(ChangeNotifier& presence, std::function<bool()> ready) {
  _warmTest = std::move(ready);
  std::weak_ptr<IceServers> weak = weak_from_this();
  _warmSubscription = presence.addListener([weak] {
    if (auto self = weak.lock()) self->checkWarm();
  });
  checkWarm();
}

void IceServers::checkWarm() {
  if (_warmed || !_warmTest || !_warmTest()) return;
  _warmed = true;
  _warmSubscription.cancel();
  auto self = shared_from_this();
  spawn([](std::shared_ptr<IceServers> self) -> QCoro::Task<void> { (void)co_await self->resolve(); }(self));
}

}  // namespace quelma
