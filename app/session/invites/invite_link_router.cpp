#include "app/session/invites/invite_link_router.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

void routerLog(const std::string& line) { appLog("links: " + line); }

}  // namespace

RouterPresence RouterPresence::of(DevicePresence& presence) {
  RouterPresence view;
  view.changes = &presence;
  view.registered = [&presence] { return presence.device().has_value(); };
  return view;
}

std::shared_ptr<InviteLinkRouter> InviteLinkRouter::create(RouterCollaborators collaborators) {
  return std::shared_ptr<InviteLinkRouter>(new InviteLinkRouter(std::move(collaborators)));
}

QCoro::Task<void> InviteLinkRouter::start() {
  if (_started) co_return;
  _started = true;
  auto self = shared_from_this();
  std::weak_ptr<InviteLinkRouter> weak = self;
  if (_c.source) {
    _links = _c.source->incomingLinks().listen(
        [weak](const std::string& link) {
          if (auto router = weak.lock()) router->onLink(link);
        },
        [](std::exception_ptr error) { routerLog("link stream failed: " + describe(error)); });
  }
  if (_c.presence.changes) {
    _presenceChanges = _c.presence.changes->addListener([weak] {
      if (auto router = weak.lock()) router->deliver();
    });
  }
  if (!_c.source) co_return;
  std::optional<std::string> initial;
  try {
    initial = co_await _c.source->initialLink();
  } catch (...) {
    routerLog("no initial link: " + describe(std::current_exception()));
    co_return;
  }
  if (initial) onLink(*initial);
}

void InviteLinkRouter::onLink(const std::string& link) {
  auto parsed = parseLink(link, _c.webHost);
  if (!parsed) {
    routerLog("ignoring a link that is not an invite (" + linkShape(link) + ")");
    return;
  }
  _pending = std::move(parsed);
  deliver();
}

void InviteLinkRouter::deliver() {
  if (!_pending || !_c.presence.registered || !_c.presence.registered()) return;
  const ParsedLink link = *std::exchange(_pending, std::nullopt);
  if (link.kind == LinkKind::share) {
    if (_c.openShareLink) {
      spawn(_c.openShareLink(link.code));
    } else {
      routerLog("ignoring a share link: nothing here opens one");
    }
    return;
  }
  if (_c.launchOpen) {
    spawn(_c.launchOpen(link.code));
  } else if (_c.openInvite) {
    _c.openInvite(link.code);
  }
}

}  // namespace quelma
