#pragma once
// The ICE servers of every peer connection: TURN credentials cached until shortly before they
// expire, one fetch shared by concurrent callers, and a fallback (the last good list, else the
// configured STUN servers, none by default) when the credential function fails. resolve() never
// fails.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/base/completer.h"
#include "app/session/ice/turn_repository.h"
#include "app/session/webrtc/ice_config.h"

namespace quelma {

class IceServers : public std::enable_shared_from_this<IceServers> {
public:
  static constexpr std::chrono::seconds freshnessMargin{1800};
  static constexpr Duration fetchTimeout = std::chrono::seconds(5);

  struct Options {
    std::function<bool()> relayOnly;  // read at each resolve
    std::function<void(bool available)> reportRelay;
    // Used when no credentials can be had; from the configuration, none unless it names some.
    std::vector<std::string> fallbackStunUrls;
  };

  static std::shared_ptr<IceServers> create(std::shared_ptr<TurnRepository> repository, Clock& clock, Options options);

  QCoro::Task<IceConfig> resolve();
  // Resolves once in the background as soon as `ready` is true (asked now and at every change).
  void warmWhen(ChangeNotifier& presence, std::function<bool()> ready);

  std::vector<IceServer> fallbackServers() const;

private:
  IceServers(std::shared_ptr<TurnRepository> repository, Clock& clock, Options options)
      : _repository(std::move(repository)), _clock(clock), _options(std::move(options)) {}

  struct Fetch {
    std::vector<Completer<std::vector<IceServer>>> waiters;
  };
  QCoro::Task<std::vector<IceServer>> fetchShared();
  QCoro::Task<void> runFetch(std::shared_ptr<Fetch> fetch);
  bool relayOnlyNow() const { return _options.relayOnly && _options.relayOnly(); }
  void checkWarm();

  std::shared_ptr<TurnRepository> _repository;
  Clock& _clock;
  Options _options;
  std::optional<std::vector<IceServer>> _held;
  std::optional<WallTime> _expiry;
  std::shared_ptr<Fetch> _inFlight;
  bool _warmed = false;
  std::function<bool()> _warmTest;
  Subscription _warmSubscription;
};

}  // namespace quelma
