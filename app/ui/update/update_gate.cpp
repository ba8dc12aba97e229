#include "app/ui/update/update_gate.h"

#include <QGuiApplication>
#include <QResizeEvent>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/ui/theme/components.h"
#include "app/ui/update/update_notice.h"

namespace quelma {

namespace {

constexpr int kNoticeWidth = 560;
constexpr int kNoticeMargin = 16;

}  // namespace

bool sessionHoldsUpdate(const ControllerState& controller, const HostState& host, bool liveInvite) {
  if (std::holds_alternative<HostConnecting>(host) || std::holds_alternative<HostActive>(host)) return true;
  // A request waiting for an answer stays answerable: it can be declined (accepting it shows the
  // blocker), instead of expiring unseen behind the required page.
  if (std::holds_alternative<HostIncoming>(host)) return true;
  if (const auto* invited = std::get_if<HostInvited>(&host); invited && invited->claiming) return true;
  if (!std::holds_alternative<ControllerIdle>(controller)) return true;
  return liveInvite;
}

UpdateGate::UpdateGate(QWidget* child, UpdateGateInputs inputs, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)), _child(child) {
  setObjectName(QStringLiteral("update-gate"));
  _child->setParent(this);

  _checkChanges = _in.check->addListener([this] {
    if (_holding && _in.check->settled()) release();
    redraw();
  });
  for (ChangeNotifier* source : _in.changeSources) {
    _sourceChanges.push_back(source->addListener([this] { redraw(); }));
  }
  _holding = !_in.check->settled();
  if (_holding && _in.clock) {
    _holdTimer = ScopedTimer::after(*_in.clock, _in.holdDelay, [this] {
      _holdTimer.release();
      release();
    });
  }
  // Back in the foreground: ask again when the check is due.
  std::weak_ptr<UpdateCheck> check = _in.check;
  _resumed =
      QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [check](Qt::ApplicationState state) {
        auto live = check.lock();
        if (live && state == Qt::ApplicationActive) spawn(live->checkIfDue());
      });
  redraw();
}

void UpdateGate::release() {
  if (!_holding) return;
  _holding = false;
  _holdTimer.cancel();
  redraw();
}

void UpdateGate::redraw() {
  const bool holds = _in.holds && _in.holds();
  const UpdateStatus& status = _in.check->status();
  const auto* requiredStatus = std::get_if<UpdateRequired>(&status);
  const auto* available = std::get_if<UpdateAvailable>(&status);
  const bool required = requiredStatus && !holds;
  const bool notice = available && !holds && available->requirements.latestBuild != _in.check->dismissedBuild();

  // The application underneath takes no pointer input while held or blocked, and while blocked it
  // is out of the focus chain and of what screen readers see.
  _child->setAttribute(Qt::WA_TransparentForMouseEvents, required || _holding);
  _child->setVisible(!required);

  if (required && (!_required || !(*requiredStatus == _requiredShown))) {
    if (_required) retireWidget(_required);
    UpdateRequiredInputs page;
    page.build = _in.check->build();
    page.minBuild = requiredStatus->requirements.minBuild;
    page.address = requiredStatus->address;
    page.open = _in.open;
    page.message = requiredStatus->requirements.message;
    page.platform = _in.platform;
    _required = new UpdateRequiredScreen(std::move(page), this);
    _required->setObjectName(QStringLiteral("update-required"));
    _requiredShown = *requiredStatus;
    _required->show();
  } else if (!required && _required) {
    retireWidget(_required);
    _required = nullptr;
  }

  if (_notice && !(notice && *available == _noticeShown)) {
    retireWidget(_notice);
    _notice = nullptr;
  }
  if (notice && !_notice) {
    const std::string address = available->address;
    std::weak_ptr<UpdateCheck> check = _in.check;
    OpenAddress open = _in.open;
    _notice = new UpdateNotice(
        available->requirements.latestBuild, [open, address] { openUpdateAddress(open, address); },
        [check] {
          if (auto live = check.lock()) live->dismissAvailable();
        },
        this);
    _notice->setObjectName(QStringLiteral("update-notice"));
    _noticeShown = *available;
    _notice->show();
  }
  place();
}

void UpdateGate::place() {
  _child->setGeometry(rect());
  if (_required) {
    _required->setGeometry(rect());
    _required->raise();
  }
  if (_notice) {
    const int width = std::min(kNoticeWidth, std::max(0, this->width() - 2 * kNoticeMargin));
    const int height = _notice->sizeHint().height();
    _notice->setGeometry((this->width() - width) / 2, this->height() - kNoticeMargin - height, width, height);
    _notice->raise();
  }
}

void UpdateGate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace quelma
