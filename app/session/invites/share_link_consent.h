#pragma once
// A share link opened here asks first. A link can come from any web page or mail, and using it
// tells the link's maker this computer's name and ID (and the account's name and e-mail when the
// device is linked) and puts this computer in a session of the maker's choosing. So an opened link
// only shows a card: what is known of the link (read without using it), what the other side will
// learn, Connect and Cancel. Nothing reaches the maker before Connect.
//
// One card at a time: the same link opened again brings the card forward; another link while one
// is shown is dropped, so that what the person read is what Connect uses.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/invites/invite_repository.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/common/session_mode.h"

namespace quelma {

struct ShareLinkOffer {
  std::string code;
  // The link is being read.
  bool checking = true;
  // The mode its maker chose; none while checking, or when the backend does not say.
  std::optional<SessionMode> mode;
  // The link can no longer be used: the line to show instead of Connect.
  std::optional<std::string> problem;
  // Connect answers only a moment after the card came up, so that a click meant for something
  // else (a link fired while the person was clicking) cannot connect.
  bool armed = false;
  bool canConnect() const { return armed && !checking && !problem; }
  bool operator==(const ShareLinkOffer&) const = default;
};

struct ShareLinkConsentCollaborators {
  ShareLinkBackend* links = nullptr;
  Clock* clock = nullptr;
  // The controller model's openShareLink(code): claims the link at once.
  std::function<QCoro::Task<void>(std::string code)> open;
  // True while the controller cannot take a link (not idle, or this computer is busy): the link
  // then goes straight to `open`, which refuses it with its notice and sends nothing.
  std::function<bool()> blocked;
  // The account e-mail a request from this device carries, or none when it is not linked.
  std::function<std::optional<std::string>()> accountEmail;
  // Brings the window forward (the card is shown, or asked for again).
  std::function<void()> bringForward;
};

class ShareLinkConsentModel final : public ChangeNotifier, public std::enable_shared_from_this<ShareLinkConsentModel> {
public:
  static constexpr Duration armDelay = std::chrono::seconds(1);

  static std::shared_ptr<ShareLinkConsentModel> create(ShareLinkConsentCollaborators collaborators);

  // A link opened here (a code as the link router parsed it).
  void offer(std::string code);
  // The card's buttons. Connect hands the link to the controller; Cancel drops it.
  void connect();
  void cancel();

  const std::optional<ShareLinkOffer>& current() const { return _offer; }
  // What the other side would read of the account, shown on the card.
  std::optional<std::string> accountEmail() const { return _c.accountEmail ? _c.accountEmail() : std::nullopt; }

private:
  explicit ShareLinkConsentModel(ShareLinkConsentCollaborators collaborators) : _c(std::move(collaborators)) {}
  QCoro::Task<void> read(std::string code, std::uint64_t attempt);
  void close();
  // Connect answers `armDelay` from now.
  void arm();

  ShareLinkConsentCollaborators _c;
  std::optional<ShareLinkOffer> _offer;
  // Tells a stale read or timer from the current card's.
  std::uint64_t _attempt = 0;
  ScopedTimer _armTimer;
  ScopedTimer _expiryTimer;
};

}  // namespace quelma
