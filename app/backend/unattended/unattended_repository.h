#pragma once
// Unattended access: the owner stores a password (and the mode it allows) for this device; a
// controller that gives it gets a request the host accepts on its own. Every failure of this
// repository is an UnattendedFailure, and the password rule here is the one the settings screen
// applies before anything is sent.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/backend/requests/connection_request.h"
#include "app/backend/supabase/supabase_client.h"
#include "app/base/clock.h"
#include "app/common/session_mode.h"

namespace quelma {

// `notAvailable`: the password was right but the computer is offline (or gone).
enum class UnattendedFailureKind {
  refused,
  weakPassword,
  rateLimited,
  accountRequired,
  network,
  notAvailable,
  unknown
};

std::string_view unattendedFailureName(UnattendedFailureKind kind);
// The one line the user sees for the kind.
std::string unattendedFailureMessage(UnattendedFailureKind kind);

class UnattendedFailure : public std::runtime_error {
public:
  UnattendedFailure(UnattendedFailureKind kind, std::string cause)
      : std::runtime_error("UnattendedFailure(" + std::string(unattendedFailureName(kind)) + ")"), _kind(kind),
        _cause(std::move(cause)) {}
  UnattendedFailureKind kind() const { return _kind; }
  // What was caught, or why the answer was refused.
  const std::string& cause() const { return _cause; }
  std::string message() const { return unattendedFailureMessage(_kind); }

private:
  UnattendedFailureKind _kind;
  std::string _cause;
};

// Weak: fewer than 8 or more than 128 code points, one code point repeated, or (with a Computer ID)
// the ID once every blank is taken out. Gives the weakPassword failure, else nothing.
std::optional<UnattendedFailure> checkUnattendedPassword(std::string_view password,
                                                         std::optional<std::string_view> computerId);

// An UnattendedFailure as it is; a procedure's refusal by its code; anything else network or unknown
// as the backend failure layer would classify it.
UnattendedFailure toUnattendedFailure(std::exception_ptr error);

// `refusals`: wrong passwords for this computer in the last day (at most maxUnattendedRefusals);
// `paced`: the backend is slowing down those who guess. Older backends answer neither: none.
inline constexpr std::int64_t maxUnattendedRefusals = 1'000'000;

struct UnattendedStatus {
  UnattendedStatus() = default;
  explicit UnattendedStatus(bool enabled, std::int64_t refusals = 0, std::optional<WallTime> lastRefusedAt = {},
                            bool paced = false)
      : enabled(enabled), refusals(refusals), lastRefusedAt(lastRefusedAt), paced(paced) {}
  bool enabled = false;
  std::int64_t refusals = 0;
  std::optional<WallTime> lastRefusedAt;
  bool paced = false;
  bool operator==(const UnattendedStatus&) const = default;
};

class UnattendedBackend {
public:
  virtual ~UnattendedBackend() = default;
  virtual QCoro::Task<UnattendedStatus> status() = 0;
  virtual QCoro::Task<UnattendedStatus> enable(std::string password, SessionMode mode) = 0;
  virtual QCoro::Task<UnattendedStatus> disable() = 0;
  // A request already marked unattended; the host accepts it on its own. A wrong password and an
  // unknown Computer ID fail alike (refused).
  virtual QCoro::Task<ConnectionRequest> requestConnection(std::string computerId, std::string password) = 0;
};

// Runs on the device client; every operation fails with UnattendedFailure only.
class SupabaseUnattendedRepository final : public UnattendedBackend {
public:
  explicit SupabaseUnattendedRepository(std::shared_ptr<supabase::SupabaseClient> client)
      : _client(std::move(client)) {}

  QCoro::Task<UnattendedStatus> status() override;
  QCoro::Task<UnattendedStatus> enable(std::string password, SessionMode mode) override;
  QCoro::Task<UnattendedStatus> disable() override;
  QCoro::Task<ConnectionRequest> requestConnection(std::string computerId, std::string password) override;

private:
  std::shared_ptr<supabase::SupabaseClient> _client;
};

}  // namespace quelma
