#pragma once
// The share link the person giving access makes: created for a chosen mode, shown with a
// countdown, watched until it is used, cancelled or runs out.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/backend/invites/invite_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/common/session_mode.h"
#include "app/session/invites/live_link.h"

namespace quelma {

enum class GiveAccessEnding { expired, used, revoked };
std::string_view giveAccessEndingName(GiveAccessEnding ending);

struct GiveAccessIdle {
  bool operator==(const GiveAccessIdle&) const = default;
};
struct GiveAccessCreating {
  std::uint64_t attempt = 0;
  bool operator==(const GiveAccessCreating&) const = default;
};
struct GiveAccessLive {
  ShareLink link;
  std::chrono::seconds remaining{0};  // at going live
  std::string url;                    // shareLinkUrl(code)
  std::uint64_t attempt = 0;
  bool operator==(const GiveAccessLive&) const = default;
};
struct GiveAccessEnded {
  GiveAccessEnding ending = GiveAccessEnding::expired;
  bool operator==(const GiveAccessEnded&) const = default;
};
using GiveAccessState = std::variant<GiveAccessIdle, GiveAccessCreating, GiveAccessLive, GiveAccessEnded>;

struct GiveAccessCollaborators {
  ShareLinkBackend* links = nullptr;
  Clock* clock = nullptr;
  std::string webHost;
};

class GiveAccessModel final : public ChangeNotifier, public std::enable_shared_from_this<GiveAccessModel> {
public:
  static constexpr Duration rereadInterval = std::chrono::seconds(5);

  static std::shared_ptr<GiveAccessModel> create(GiveAccessCollaborators collaborators);
  ~GiveAccessModel() override;

  // Used by the next link; a live link keeps its own.
  SessionMode mode() const { return _mode; }
  void setMode(SessionMode mode);

  QCoro::Task<void> create();
  // When live: ends as revoked, then the link is cancelled.
  QCoro::Task<void> revoke();
  void clearNotice();

  const GiveAccessState& state() const { return _state; }
  const std::optional<std::string>& notice() const { return _notice; }

private:
  explicit GiveAccessModel(GiveAccessCollaborators collaborators);

  void setState(GiveAccessState state, std::optional<std::string> notice = std::nullopt);
  void goLive(const ShareLink& link);
  void takeRow(const ShareLinkRow& row);
  QCoro::Task<void> revokeQuietly(std::string inviteId);

  GiveAccessCollaborators _c;
  GiveAccessState _state = GiveAccessIdle{};
  SessionMode _mode = SessionMode::view;
  std::optional<std::string> _notice;
  LiveLink _link;
};

}  // namespace quelma
