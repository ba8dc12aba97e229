#pragma once
// Hands opened links to the side that serves them, once this device is registered (both sides
// need their own device): invite codes to the launch model (or the host model), share codes to
// the share-link card, which hands them to the controller model once the person chose Connect.
// Links that are neither are logged by shape only and dropped.
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backend/devices/device_presence.h"
#include "app/base/change_notifier.h"
#include "app/base/subscription.h"
#include "app/session/invites/invite_links.h"
#include "app/session/invites/link_source.h"

namespace quelma {

// What the router reads of the presence.
struct RouterPresence {
  ChangeNotifier* changes = nullptr;
  std::function<bool()> registered;
  static RouterPresence of(DevicePresence& presence);
};

struct RouterCollaborators {
  LinkSource* source = nullptr;
  RouterPresence presence;
  // The host model's openInvite(code).
  std::function<bool(std::string code)> openInvite;
  // The launch model's open(code), or none.
  std::function<QCoro::Task<void>(std::string code)> launchOpen;
  // Where share codes go (the share-link card), or none: share links are then dropped.
  std::function<QCoro::Task<void>(std::string code)> openShareLink;
  std::string webHost;
};

class InviteLinkRouter final : public std::enable_shared_from_this<InviteLinkRouter> {
public:
  static std::shared_ptr<InviteLinkRouter> create(RouterCollaborators collaborators);

  // Once; later calls do nothing.
  QCoro::Task<void> start();
  // A link from anywhere (the headless "open" line); routed as an incoming one.
  void onLink(const std::string& link);

  const std::optional<ParsedLink>& pending() const { return _pending; }

private:
  explicit InviteLinkRouter(RouterCollaborators collaborators) : _c(std::move(collaborators)) {}
  void deliver();

  RouterCollaborators _c;
  std::optional<ParsedLink> _pending;
  bool _started = false;
  Subscription _links;
  Subscription _presenceChanges;
};

}  // namespace quelma
