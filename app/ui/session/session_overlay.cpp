#include "app/ui/session/session_overlay.h"

#include "app/ui/session/safety_code_item.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/base/overloaded.h"
#include "app/session/watch/session_notice.h"
#include "app/ui/invites/invite_dialogs.h"
#include "app/ui/remote_view/remote_view_screen.h"
#include "app/ui/session/request_dialogs.h"
#include "app/ui/session/session_cards.h"
#include "app/ui/theme/components.h"

namespace quelma {

namespace {

QString whoLine(const std::string& computerId, const std::optional<std::string>& peerName) {
  QString line = QStringLiteral("Computer ") + QString::fromStdString(formatComputerId(computerId));
  if (peerName) {
    const QString name = QString::fromStdString(*peerName).trimmed();
    if (!name.isEmpty()) line += QStringLiteral(" (") + name + QStringLiteral(")");
  }
  return line;
}

std::optional<std::string> requestedIdOf(const std::optional<std::string>& computerId) {
  if (!computerId) return std::nullopt;
  return formatComputerId(*computerId);
}

}  // namespace

OverlayChoice chooseOverlay(const HostState& host, const ControllerState& controller, bool hasRemoteVideo,
                            bool showHostStates, bool deadLink, bool shareLinkCard) {
  if (showHostStates) {
    if (const auto* incoming = std::get_if<HostIncoming>(&host))
      return {OverlayKind::incomingRequest, incoming->request.id};
    if (const auto* invited = std::get_if<HostInvited>(&host)) return {OverlayKind::inviteConsent, invited->code};
    if (const auto* connecting = std::get_if<HostConnecting>(&host)) {
      return {OverlayKind::hostConnecting, connecting->session.id};
    }
    if (const auto* active = std::get_if<HostActive>(&host)) return {OverlayKind::hostActive, active->session.id};
  }
  return std::visit(
      Overloaded{
          [&](const ControllerIdle&) {
            if (shareLinkCard) return OverlayChoice{OverlayKind::shareLinkConsent, {}};
            return deadLink ? OverlayChoice{OverlayKind::deadLink, {}} : OverlayChoice{};
          },
          [](const ControllerRequesting&) {
            return OverlayChoice{OverlayKind::outgoingRequesting, {}};
          },
          [&](const ControllerActive& active) {
            return OverlayChoice{hasRemoteVideo ? OverlayKind::remoteView : OverlayKind::connected, active.session.id};
          },
          [](const ControllerConnecting& connecting) {
            return OverlayChoice{OverlayKind::controllerConnecting, connecting.session.id};
          },
          [](const ControllerJoining&) {
            return OverlayChoice{OverlayKind::controllerConnecting, {}};
          },
          [](const ControllerWaiting& waiting) {
            return OverlayChoice{OverlayKind::outgoingWaiting, waiting.request.id};
          },
      },
      controller);
}

SessionOverlay::SessionOverlay(SessionOverlayInputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  _hostChanges = _in.host->addListener([this] { rebuild(); });
  _controllerChanges = _in.controller->addListener([this] { rebuild(); });
  if (_in.presence != nullptr) _presenceChanges = _in.presence->addListener([this] { rebuild(); });
  if (_in.launchLink != nullptr) _launchLinkChanges = _in.launchLink->addListener([this] { rebuild(); });
  if (_in.shareLink != nullptr) _shareLinkChanges = _in.shareLink->addListener([this] { rebuild(); });
  rebuild();
}

void SessionOverlay::rebuild() {
  const auto video = _in.controller->remoteVideo();
  const bool deadLink = _in.launchLink != nullptr && _in.launchLink->dead();
  const bool shareLinkCard = _in.shareLink != nullptr && _in.shareLink->current().has_value();
  const OverlayChoice choice = chooseOverlay(_in.host->state(), _in.controller->state(), video.has_value(),
                                             _in.showHostStates, deadLink, shareLinkCard);
  if (choice != _choice) {
    _choice = choice;
    replace(nullptr);
  }
  HostScreenModel* host = _in.host;
  ControllerScreenModel* controller = _in.controller;
  const QString word = QString::fromStdString(deviceWord(_in.platform));

  switch (choice.kind) {
    case OverlayKind::none: break;
    case OverlayKind::inviteConsent: {
      if (!_shown) {
        replace(new InviteConsentDialog([host] { host->shareInvite(); }, [host] { host->cancelInvite(); }));
      }
      const auto& invited = std::get<HostInvited>(host->state());
      InviteConsentProps props;
      if (!invited.controllerComputerId.empty()) {
        props.computerId = QString::fromStdString(formatComputerId(invited.controllerComputerId));
      }
      props.name = QString::fromStdString(invited.controllerName);
      props.claiming = invited.claiming;
      props.deviceWord = word;
      static_cast<InviteConsentDialog*>(_shown)->present(props);
      break;
    }
    case OverlayKind::deadLink: {
      std::optional<QString> id;
      if (_in.presence != nullptr) {
        if (const auto device = _in.presence->device()) {
          id = QString::fromStdString(formatComputerId(device->computerId));
        }
      }
      if (!_shown) {
        LaunchLinkScreenModel* launch = _in.launchLink;
        replace(new DeadLinkCard(id, word, [launch] { launch->dismiss(); }));
      }
      static_cast<DeadLinkCard*>(_shown)->setComputerId(id);
      break;
    }
    case OverlayKind::shareLinkConsent: {
      ShareLinkConsentModel* consent = _in.shareLink;
      if (!_shown)
        replace(new ShareLinkConsentDialog([consent] { consent->connect(); }, [consent] { consent->cancel(); }));
      const auto& offer = *consent->current();
      ShareLinkConsentProps props;
      props.checking = offer.checking;
      props.mode = offer.mode;
      if (offer.problem) props.problem = QString::fromStdString(*offer.problem);
      props.canConnect = offer.canConnect();
      if (const auto email = consent->accountEmail()) props.accountEmail = QString::fromStdString(*email);
      props.deviceWord = word;
      static_cast<ShareLinkConsentDialog*>(_shown)->present(props);
      break;
    }
    case OverlayKind::incomingRequest: {
      if (!_shown) {
        replace(new IncomingRequestDialog(
            *_in.clock, [host](SessionMode mode) { host->accept(mode); }, [host] { host->reject(); }));
      }
      const auto& incoming = std::get<HostIncoming>(host->state());
      static_cast<IncomingRequestDialog*>(_shown)->present(
          incoming.request, incoming.timeLeft, host->acceptBlocker(),
          QStringLiteral("wants to control this ") + word + QStringLiteral("."));
      break;
    }
    case OverlayKind::hostConnecting:
      if (!_shown) {
        const auto& connecting = std::get<HostConnecting>(host->state());
        replace(new ConnectingCard(QStringLiteral("Sharing this ") + word,
                                   whoLine(connecting.requesterComputerId, connecting.peerName), std::nullopt,
                                   [host] { host->stop(); }));
      }
      break;
    case OverlayKind::hostActive: {
      if (!_shown) {
        replace(new RemoteControlActiveCard(
            *_in.clock, [host] { host->switchToViewOnly(); }, [host] { host->stop(); }));
      }
      ActiveCardProps props;
      props.state = std::get<HostActive>(host->state());
      props.mode = host->mode();
      props.activeNote = host->activeNote();
      props.hasLocalClipboard = host->hasLocalClipboard();
      props.platform = _in.platform;
      auto* card = static_cast<RemoteControlActiveCard*>(_shown);
      card->present(props);
      addSafetyCode(card);
      card->setFileTransfers(host->fileTransfers(), "Computer " + formatComputerId(props.state.requesterComputerId));
      break;
    }
    case OverlayKind::outgoingRequesting:
      if (!_shown) replace(new OutgoingRequestDialog(*_in.clock));
      break;
    case OverlayKind::outgoingWaiting: {
      if (!_shown) replace(new OutgoingRequestDialog(*_in.clock));
      const auto& waiting = std::get<ControllerWaiting>(controller->state());
      OutgoingRequestProps props;
      // A request made through a share link names no requested ID.
      if (!waiting.computerId.empty()) props.requestedId = formatComputerId(waiting.computerId);
      props.timeLeft = waiting.timeLeft;
      props.cancel = [controller] { controller->cancel(); };
      // A request already made with the unattended password gets no second offer of it.
      if (_in.usePasswordFor && !waiting.request.unattended) {
        props.usePassword = [use = _in.usePasswordFor, id = waiting.computerId] { use(id); };
      }
      static_cast<OutgoingRequestDialog*>(_shown)->present(std::move(props));
      break;
    }
    case OverlayKind::controllerConnecting:
      if (!_shown) {
        replace(new ConnectingCard(QStringLiteral("Connecting to the other device"), std::nullopt,
                                   QStringLiteral("If it's an iPhone, tap Start Broadcast on it."),
                                   [controller] { controller->disconnect("user"); }));
      }
      break;
    case OverlayKind::connected: {
      if (!_shown) replace(new ConnectedCard([controller] { controller->disconnect("user"); }));
      addSafetyCode(static_cast<ConnectedCard*>(_shown));
      const auto& active = std::get<ControllerActive>(controller->state());
      RemoteViewProps names;
      names.requestedId = requestedIdOf(active.computerId);
      names.peerName = controller->peerName();
      static_cast<ConnectedCard*>(_shown)->present(RemoteViewScreen::computerName(names), controller->warningLine());
      break;
    }
    case OverlayKind::remoteView: {
      if (!_shown) {
        replace(new RemoteViewScreen(
            *_in.clock, [controller](const InputMessage& message) { controller->sendInput(message); },
            [controller] { controller->disconnect("user"); }));
      }
      const auto& active = std::get<ControllerActive>(controller->state());
      RemoteViewProps props;
      props.video = *video;
      props.requestedId = requestedIdOf(active.computerId);
      props.statsText = controller->statsText();
      props.warning = controller->warningLine();
      props.peerName = controller->peerName();
      props.viewOnly = controller->viewOnly();
      props.drawAsPhone = controller->drawAsPhone();
      props.remoteDrawsCursor = controller->remoteDrawsCursor();
      props.peerIsAndroid = controller->peerIsAndroid();
      auto* screen = static_cast<RemoteViewScreen*>(_shown);
      screen->setProps(props);
      if (_in.safetyCode && screen->cornerWidget() == nullptr) {
        auto* item = new SafetyCodeItem(*_in.safetyCode, true);
        screen->setCornerWidget(item);
        item->sizeChanged = [screen] { screen->placeCornerWidget(); };
      }
      // The peer by its name, else by the requested ID.
      std::string fallback = props.peerName.value_or("");
      if (fallback.empty() && props.requestedId) fallback = "Computer " + *props.requestedId;
      screen->setFileTransfers(controller->fileTransfers(), fallback, !props.peerIsAndroid);
      screen->setSound(_in.sound, active.computerId.value_or(""));
      screen->setMonitors(_in.monitors);
      break;
    }
  }
  setVisible(_shown != nullptr);
  if (_shown != nullptr) raise();
  place();
  QWidget::update();
}

void SessionOverlay::addSafetyCode(QuelmaCard* card) {
  if (_in.safetyCode == nullptr || card->findChild<SafetyCodeItem*>() != nullptr) return;
  card->body()->addWidget(new SafetyCodeItem(*_in.safetyCode, false));
}

void SessionOverlay::replace(QWidget* widget) {
  retireWidget(_shown);
  _shown = widget;
  if (_shown != nullptr) {
    _shown->setParent(this);
    _shown->show();
  }
}

void SessionOverlay::place() {
  if (_shown == nullptr) return;
  if (!_choice.modal()) {
    _shown->setGeometry(rect());
    return;
  }
  QSize size = _shown->sizeHint();
  if (_shown->layout() != nullptr && _shown->layout()->hasHeightForWidth()) {
    size.setHeight(_shown->layout()->totalHeightForWidth(size.width()));
  }
  size = size.boundedTo(this->size());
  _shown->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void SessionOverlay::resizeEvent(QResizeEvent*) { place(); }

bool SessionOverlay::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) place();
  return QWidget::event(event);
}

void SessionOverlay::paintEvent(QPaintEvent*) {
  if (!_choice.modal()) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.54 * 255 + 0.5)));
}

namespace {
// How long the news of a session someone ended stays (dismissed earlier by its close button).
constexpr int kOrdinaryNoticeMs = 12000;
}  // namespace

SessionNoticeBanner::SessionNoticeBanner(HostScreenModel& host, ControllerScreenModel& controller, QWidget* parent)
    : QWidget(parent), _host(host), _controller(controller) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _fade.setSingleShot(true);
  connect(&_fade, &QTimer::timeout, this, [this] {
    _controller.clearNotice();
    _host.clearNotice();
  });
  _hostChanges = _host.addListener([this] { rebuild(); });
  _controllerChanges = _controller.addListener([this] { rebuild(); });
  rebuild();
}

std::optional<QString> SessionNoticeBanner::text() const {
  if (!_shownText) return std::nullopt;
  return QString::fromStdString(*_shownText);
}

void SessionNoticeBanner::rebuild() {
  std::optional<std::string> notice = _controller.notice();
  if (!notice) notice = _host.notice();
  if (notice == _shownText) return;
  _shownText = notice;
  // The close button that led here may still be inside its click.
  retireWidget(_banner);
  _banner = nullptr;
  _fade.stop();
  if (notice) {
    // A session someone ended on purpose is news, shown in the plain tone and for a while only.
    const bool ordinary = isOrdinaryEnding(*notice);
    _banner = new NoticeBanner(
        QString::fromStdString(*notice),
        [this] {
          _controller.clearNotice();
          _host.clearNotice();
        },
        nullptr, ordinary ? NoticeBanner::Tone::info : NoticeBanner::Tone::error);
    layout()->addWidget(_banner);
    if (ordinary) _fade.start(kOrdinaryNoticeMs);
  }
  setVisible(notice.has_value());
}

}  // namespace quelma
