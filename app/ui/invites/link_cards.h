#pragma once
// The home page's two link cards. The invite card: the person who wants to view makes a link that
// the other computer opens. The give-access card: the person giving access makes a link, in a
// chosen mode, for whoever should connect. Both are views: the page reads the models into props
// and passes the models' actions in.

#include <QLabel>
#include <chrono>
#include <functional>
#include <optional>

#include "app/base/clock.h"
#include "app/common/session_mode.h"
#include "app/ui/theme/components.h"

class QPushButton;
class QLineEdit;

namespace quelma {

class CountdownText;

// A live link: the address on one selectable line, "Copy link" (then "Copied" for this very
// address) and a countdown "Expires in m:ss".
class LiveLinkBox : public QWidget {
public:
  LiveLinkBox(Clock& clock, const QString& copyLabel, std::function<void(const QString&)> copy,
              QWidget* parent = nullptr);
  // A different address (or a new link with the same one: `restart`) shows "Copy" again and
  // restarts the countdown.
  void present(const QString& address, std::chrono::seconds remaining, bool restart);

  QLineEdit* addressField() const { return _address; }
  QPushButton* copyButton() const { return _copy; }
  CountdownText* countdown() const { return _countdown; }

private:
  void refreshCopy();

  std::function<void(const QString&)> _onCopy;
  QString _copyLabel;
  QString _copied;
  QLineEdit* _address;
  QPushButton* _copy;
  CountdownText* _countdown;
};

enum class InviteCardKind { idle, creating, live, expired };

struct InviteCardProps {
  InviteCardKind kind = InviteCardKind::idle;
  QString link;
  std::chrono::seconds remaining{0};
  // Tells two live invites with the same address apart (a new invite restarts the countdown).
  int generation = 0;
  std::optional<QString> notice;
  // Online, and neither side in a session.
  bool enabled = true;
};

struct InviteCardActions {
  // Already wrapped in the account gate where there is one.
  std::function<void()> create;
  std::function<void()> cancel;
  std::function<void(const QString&)> copy;
};

class InviteCard : public QuelmaCard {
public:
  InviteCard(Clock& clock, InviteCardActions actions, QWidget* parent = nullptr);
  void present(const InviteCardProps& props);

  QPushButton* createButton() const { return _create; }
  QPushButton* cancelButton() const { return _cancel; }
  LiveLinkBox* liveLink() const { return _live; }
  QStringList texts() const;

private:
  InviteCardActions _actions;
  InviteCardProps _props;
  QLabel* _expired;
  QPushButton* _create;
  QWidget* _liveArea;
  LiveLinkBox* _live;
  QPushButton* _cancel;
  Spinner* _waitingSpinner;
  QWidget* _noticeSlot;
  std::optional<QString> _shownNotice;
};

enum class GiveAccessCardKind { idle, creating, live, ended };
enum class GiveAccessCardEnding { expired, used, revoked };

struct GiveAccessCardProps {
  GiveAccessCardKind kind = GiveAccessCardKind::idle;
  SessionMode mode = SessionMode::view;      // the model's mode (selector)
  SessionMode linkMode = SessionMode::view;  // the live link's own mode
  QString url;
  std::chrono::seconds remaining{0};
  int generation = 0;
  GiveAccessCardEnding ending = GiveAccessCardEnding::expired;
  std::optional<QString> notice;
};

struct GiveAccessCardActions {
  std::function<void(SessionMode)> setMode;
  std::function<void()> create;
  std::function<void()> revoke;
  std::function<void(const QString&)> copy;
};

class GiveAccessCard : public QuelmaCard {
public:
  GiveAccessCard(Clock& clock, GiveAccessCardActions actions, QWidget* parent = nullptr);
  void present(const GiveAccessCardProps& props);

  QPushButton* viewOnlyOption() const { return _viewOnly; }
  QPushButton* controlOption() const { return _control; }
  QPushButton* createButton() const { return _create; }
  QPushButton* revokeButton() const { return _revoke; }
  LiveLinkBox* liveLink() const { return _live; }
  QStringList texts() const;

private:
  GiveAccessCardActions _actions;
  GiveAccessCardProps _props;
  QWidget* _selector;
  QPushButton* _viewOnly;
  QPushButton* _control;
  QLabel* _endedText;
  QPushButton* _create;
  QWidget* _liveArea;
  LiveLinkBox* _live;
  QLabel* _linkMode;
  QPushButton* _revoke;
  QWidget* _noticeSlot;
  std::optional<QString> _shownNotice;
};

}  // namespace quelma
