#include "app/ui/pages/home_page.h"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/base/log.h"
#include "app/base/overloaded.h"
#include "app/base/tasks.h"
#include "app/ui/invites/link_cards.h"
#include "app/ui/pages/identity_card.h"

namespace quelma {

namespace {

std::optional<QString> qNotice(const std::optional<std::string>& notice) {
  if (!notice) return std::nullopt;
  return QString::fromStdString(*notice);
}

InviteCardProps inviteProps(const InviteModel& model, bool enabled) {
  InviteCardProps props;
  props.enabled = enabled;
  props.notice = qNotice(model.notice());
  std::visit(Overloaded{
                 [&](const InviteIdle&) { props.kind = InviteCardKind::idle; },
                 [&](const InviteCreating&) { props.kind = InviteCardKind::creating; },
                 [&](const InviteLive& live) {
                   props.kind = InviteCardKind::live;
                   props.link = QString::fromStdString(live.link);
                   props.remaining = live.remaining;
                   props.generation = static_cast<int>(live.attempt);
                 },
                 [&](const InviteExpired&) { props.kind = InviteCardKind::expired; },
             },
             model.state());
  return props;
}

GiveAccessCardProps giveAccessProps(const GiveAccessModel& model) {
  GiveAccessCardProps props;
  props.mode = model.mode();
  props.notice = qNotice(model.notice());
  std::visit(Overloaded{
                 [&](const GiveAccessIdle&) { props.kind = GiveAccessCardKind::idle; },
                 [&](const GiveAccessCreating&) { props.kind = GiveAccessCardKind::creating; },
                 [&](const GiveAccessLive& live) {
                   props.kind = GiveAccessCardKind::live;
                   props.url = QString::fromStdString(live.url);
                   props.linkMode = live.link.mode;
                   props.remaining = live.remaining;
                   props.generation = static_cast<int>(live.attempt);
                 },
                 [&](const GiveAccessEnded& ended) {
                   props.kind = GiveAccessCardKind::ended;
                   switch (ended.ending) {
                     case GiveAccessEnding::expired: props.ending = GiveAccessCardEnding::expired; break;
                     case GiveAccessEnding::used: props.ending = GiveAccessCardEnding::used; break;
                     case GiveAccessEnding::revoked: props.ending = GiveAccessCardEnding::revoked; break;
                   }
                 },
             },
             model.state());
  return props;
}

void logFailure(const char* what, std::exception_ptr error) {
  appLog(std::string("ui: ") + what + " failed: " + describe(error));
}

}  // namespace

HomePage::HomePage(HomePageInputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  _identity = new IdentityCard(*_in.presence, _in.platform, _in.unattended);
  column->addWidget(_identity);
  if (_in.oneShot) return;

  _connect = new ConnectCard(_in.actions, _in.prefill);
  _connectRow = new QBoxLayout(QBoxLayout::TopToBottom);
  _connectRow->setSpacing(18);
  _connectRow->addWidget(_connect, 1);
  if (_in.invites != nullptr && _in.clock != nullptr) {
    InviteModel* invites = _in.invites;
    InviteCardActions actions;
    actions.create = _in.createInvite ? _in.createInvite : [invites] {
      spawn(invites->create(), [](std::exception_ptr e) { logFailure("create invite", e); });
    };
    actions.cancel = [invites] {
      spawn(invites->cancel(), [](std::exception_ptr e) { logFailure("cancel invite", e); });
    };
    actions.copy = _in.copyText;
    _invite = new InviteCard(*_in.clock, std::move(actions));
    _connectRow->addWidget(_invite, 1);
    _inviteChanges = _in.invites->addListener([this] { refreshConnect(); });
  }
  column->addLayout(_connectRow);
  const auto refresh = [this] { refreshConnect(); };
  _presenceChanges = _in.presence->addListener(refresh);
  _hostChanges = _in.host->addListener(refresh);
  _controllerChanges = _in.controller->addListener(refresh);
  refreshConnect();

  if (_in.giveAccess != nullptr && _in.clock != nullptr) {
    GiveAccessModel* model = _in.giveAccess;
    GiveAccessCardActions actions;
    actions.setMode = [model](SessionMode mode) { model->setMode(mode); };
    actions.create = [model] { spawn(model->create(), [](std::exception_ptr e) { logFailure("create link", e); }); };
    actions.revoke = [model] { spawn(model->revoke(), [](std::exception_ptr e) { logFailure("revoke link", e); }); };
    actions.copy = _in.copyText;
    _giveAccess = new GiveAccessCard(*_in.clock, std::move(actions));
    column->addWidget(_giveAccess);
    _giveAccessChanges = model->addListener([this] { refreshGiveAccess(); });
    refreshGiveAccess();
  }
}

bool HomePage::connectEnabled(const PresenceView& presence, const HostScreenModel& host,
                              const ControllerScreenModel& controller, const InviteModel* invites) {
  return presence.online() && std::holds_alternative<ControllerIdle>(controller.state()) &&
         std::holds_alternative<HostIdle>(host.state()) && (invites == nullptr || !invites->creatingOrLive());
}

bool HomePage::sideBySide() const {
  return _connectRow != nullptr && _connectRow->direction() == QBoxLayout::LeftToRight;
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_connectRow == nullptr) return;
  const auto direction = event->size().width() >= kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (_connectRow->direction() != direction) _connectRow->setDirection(direction);
}

void HomePage::refreshConnect() {
  const bool enabled = connectEnabled(*_in.presence, *_in.host, *_in.controller, _in.invites);
  _connect->setEnabledState(enabled);
  if (_invite != nullptr) _invite->present(inviteProps(*_in.invites, enabled));
}

void HomePage::refreshGiveAccess() { _giveAccess->present(giveAccessProps(*_in.giveAccess)); }

}  // namespace quelma
