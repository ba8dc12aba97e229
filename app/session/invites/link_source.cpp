#include "app/session/invites/link_source.h"

#include "app/session/invites/invite_links.h"

namespace quelma {

QCoro::Task<std::optional<std::string>> LaunchLinkSource::initialLink() { co_return inviteSchemeUrl(_code); }

SingleStream<std::string> LaunchLinkSource::incomingLinks() { return _links.stream(); }

QCoro::Task<std::optional<std::string>> QueuedLinkSource::initialLink() {
  // A copy: QCoro moves from a non-const lvalue it is given.
  co_return std::optional<std::string>(_initial);
}

SingleStream<std::string> QueuedLinkSource::incomingLinks() { return _links.stream(); }

}  // namespace quelma
