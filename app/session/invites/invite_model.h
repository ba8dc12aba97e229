#pragma once
// The invite this computer's user makes to view or control another computer: created, shown with
// its link and a countdown, watched until the other side claims it, and then handed to the
// controller model, which joins the new session. A session that turns up for an invite that was
// withdrawn or replaced meanwhile is ended instead.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/backend/invites/invite_repository.h"
#include "app/backend/sessions/session_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/common/platform.h"
#include "app/session/invites/live_link.h"

namespace quelma {

struct InviteIdle {
  bool operator==(const InviteIdle&) const = default;
};
// `attempt` tells one creation from the next, so that an answer is matched to the attempt that
// asked for it.
struct InviteCreating {
  std::uint64_t attempt = 0;
  bool operator==(const InviteCreating&) const = default;
};
struct InviteLive {
  Invite invite;
  std::chrono::seconds remaining{0};  // at going live
  std::string link;                   // inviteUrl(code)
  std::uint64_t attempt = 0;
  bool operator==(const InviteLive&) const = default;
};
struct InviteExpired {
  std::uint64_t attempt = 0;
  bool operator==(const InviteExpired&) const = default;
};
using InviteState = std::variant<InviteIdle, InviteCreating, InviteLive, InviteExpired>;

struct InviteCollaborators {
  InviteBackend* invites = nullptr;
  SessionBackend* sessions = nullptr;
  // True while this application is in a session or answering a request.
  std::function<bool()> busy;
  // The controller model's joinSession(sessionId).
  std::function<QCoro::Task<void>(std::string sessionId)> join;
  Clock* clock = nullptr;
  QuelmaPlatform platform = currentPlatform();
  std::string webHost;
};

class InviteModel final : public ChangeNotifier, public std::enable_shared_from_this<InviteModel> {
public:
  static constexpr Duration rereadInterval = std::chrono::seconds(3);

  static std::shared_ptr<InviteModel> create(InviteCollaborators collaborators);
  ~InviteModel() override;

  QCoro::Task<void> create();
  // When live: back to idle, then the invite is withdrawn. While creating: back to idle, and the
  // invite that arrives is withdrawn.
  QCoro::Task<void> cancel();
  void clearNotice();

  const InviteState& state() const { return _state; }
  const std::optional<std::string>& notice() const { return _notice; }
  // Creating or showing a live invite (the viewing test counts this as viewing).
  bool creatingOrLive() const;

  // Called when creating was refused for want of an account (the account wiring sets it; it signs
  // in or re-links and then creates again).
  std::function<void()> accountRequiredHook;

private:
  explicit InviteModel(InviteCollaborators collaborators);

  void setState(InviteState state, std::optional<std::string> notice = std::nullopt);
  void goLive(const Invite& invite);
  void takeRow(const InviteRow& row);
  QCoro::Task<void> expire(Invite invite);
  QCoro::Task<void> withdraw(Invite invite);
  // Cancels the invite and reads it back: the session it was claimed for in the meantime, if any.
  QCoro::Task<std::optional<std::string>> cancelAndReadBack(std::string inviteId);
  QCoro::Task<void> endStray(std::string sessionId);

  InviteCollaborators _c;
  InviteState _state = InviteIdle{};
  std::optional<std::string> _notice;
  LiveLink _link;
};

}  // namespace quelma
